// Feeds arbitrary bytes to the property-list reader (binary and XML, as every backup's Info.plist,
// Status.plist and Manifest.plist are read) and writes whatever it accepted back out in both encodings;
// the binary form must read again. (The XML form may not: a string can hold characters XML cannot.)
#include "common/plist.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto parsed = qb::parse_plist(bytes);
    if (!parsed) {
        return 0;
    }
    if (!qb::parse_plist(qb::to_binary_plist(*parsed))) {
        __builtin_trap(); // what was read once must read again
    }
    (void)qb::parse_plist(qb::to_xml_plist(*parsed));
    return 0;
}
