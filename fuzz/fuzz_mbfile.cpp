// Feeds arbitrary bytes to the MBFile archive parser (a manifest row's "file" column).
#include "backup/encrypted/mbfile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto file = qb::parse_mbfile(bytes);
    if (file && file->encryption_key && file->encryption_key->isNull()) {
        __builtin_trap(); // a present key is real bytes
    }
    return 0;
}
