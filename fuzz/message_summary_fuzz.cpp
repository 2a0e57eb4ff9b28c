// Feeds arbitrary bytes to the reader of a message's edit and unsend history, and as text to the parser of
// the message part a reaction names. Besides crashes and sanitizer findings it checks what they promise:
// part numbers stay in their range, and recovered texts come from the input.
#include "exporter/message_relations.h"
#include "exporter/message_summary.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (const std::optional<qb::MessageSummary> summary = qb::decode_message_summary(input)) {
        for (const auto& [part, versions] : summary->versions) {
            if (part < 0 || part > 9999) {
                std::abort();
            }
            for (const qb::PartVersion& version : versions) {
                if (version.text.toUtf8().size() > input.size()) {
                    std::abort();
                }
            }
        }
        for (const int part : summary->unsent_parts) {
            if (part < 0 || part > 9999) {
                std::abort();
            }
        }
    }
    const QString text = QString::fromUtf8(input);
    if (const std::optional<qb::ReactionTarget> target = qb::parse_reaction_target(text)) {
        if (target->guid.isEmpty() || target->part < 0 || target->part > 9999 ||
            target->guid.size() > text.size()) {
            std::abort();
        }
    }
    const int part = qb::reply_part(text);
    if (part < 0 || part > 9999) {
        std::abort();
    }
    return 0;
}
