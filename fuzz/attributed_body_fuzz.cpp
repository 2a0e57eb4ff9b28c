// Feeds arbitrary bytes to the archived-message-text decoder. Besides crashes and sanitizer findings it
// checks what the decoder promises: the text always comes from the input, so it is never longer than it.
#include "exporter/message_text.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString text = qb::decode_attributed_body(input);
    if (text.toUtf8().size() > input.size()) {
        std::abort();
    }
    const QString cleaned = qb::clean_message_text(text);
    if (cleaned.size() > text.size()) {
        std::abort();
    }
    return 0;
}
