// Feeds arbitrary bytes to the parser of Manifest.mbdb, the file index of backups made by iOS 4 to 9, and
// checks what it accepts: every text and record lies inside the index, the records cover it end to end,
// and writing all of them back gives the very bytes read.
#include "backup/mbdb.h"
#include "common/error.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace {

void require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

void check_text(const qb::MbdbIndex& index, const qb::MbdbRecord& record, const qb::MbdbText& text) {
    if (!text.present()) {
        return;
    }
    require(text.offset >= record.start && text.offset + text.length <= record.end);
    require(index.bytes(text).size() == text.length);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    std::optional<qb::MbdbIndex> parsed;
    try {
        parsed = qb::MbdbIndex::parse(bytes);
    } catch (const qb::Error& error) {
        require(error.kind() == qb::ErrorKind::InvalidData && !error.message().isEmpty());
        return 0;
    }
    const qb::MbdbIndex& index = *parsed;
    qint32 next = 6;
    for (const qb::MbdbRecord& record : index.records()) {
        require(record.start == next && record.end > record.start && record.end <= bytes.size());
        next = record.end;
        for (const qb::MbdbText* text :
             {&record.domain, &record.path, &record.link_target, &record.data_hash, &record.encryption_key}) {
            check_text(index, record, *text);
        }
        require(index.properties(record).size() == record.property_count);
        require(qb::MbdbIndex::file_id(record).size() == 40);
        const int flags = qb::MbdbIndex::flags(record);
        require(flags == 0 || flags == 1 || flags == 2 || flags == 4);
    }
    require(next == bytes.size());
    require(qb::mbdb_subset(index, [](const qb::MbdbRecord&) { return true; }) == bytes);
    require(qb::mbdb_subset(index, [](const qb::MbdbRecord&) { return false; }) == bytes.left(6));
    return 0;
}
