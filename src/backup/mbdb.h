#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <array>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

// The file index of backups made by iOS 4 to 9 ("Manifest.mbdb"): a six-byte header and then one
// variable-length record per backed-up item. Texts are a 16-bit big-endian length and that many bytes
// (0xFFFF: no value); numbers are big-endian. The stored bytes of a file lie in the backup folder under
// the SHA-1 of "{domain}-{path}", as 40 lower-case hexadecimal digits.
namespace qb {

// Indexes larger than this are refused unread; a phone's index of half a million items is under 100 MB.
inline constexpr qint64 MBDB_MAX_BYTES = qint64{1} << 30;
// Nor is an index of more records kept: each costs memory beyond its bytes, and ten times what a large
// backup holds is no phone's.
inline constexpr std::size_t MBDB_MAX_RECORDS = 5000000;

// A text of the index: where its bytes start in the index and how many there are.
struct MbdbText {
    qint32 offset = -1; // -1: the record holds no value (length 0xFFFF)
    quint16 length = 0;
    bool present() const { return offset >= 0; }
};

struct MbdbRecord {
    MbdbText domain;
    MbdbText path;
    MbdbText link_target;
    MbdbText data_hash;
    MbdbText encryption_key; // 4-byte little-endian protection class + the wrapped file key
    quint16 mode = 0;        // POSIX st_mode: 0x8000 file, 0x4000 folder, 0xA000 link
    quint64 inode = 0;
    quint32 user_id = 0;
    quint32 group_id = 0;
    quint32 last_modified = 0; // Unix seconds
    quint32 last_accessed = 0;
    quint32 created = 0;
    quint64 size = 0; // as the phone recorded it; not always the length of the stored content
    quint8 protection_class = 0;
    quint8 property_count = 0;
    qint32 start = 0; // the record's bytes in the index, properties included
    qint32 end = 0;
    std::array<unsigned char, 20> file_id{}; // SHA-1 of "{domain}-{path}"
};

// A parsed index. Records keep no text of their own: they point into the index's bytes, which the index
// holds, so half a million records cost little more than the file itself.
class MbdbIndex {
public:
    // Parses the whole index. Every length is checked against what is left before anything is read;
    // throws qb::Error (invalid data) whose message says where and how the index is damaged.
    static MbdbIndex parse(QByteArray data, std::size_t max_records = MBDB_MAX_RECORDS);

    const std::vector<MbdbRecord>& records() const { return records_; }
    const QByteArray& data() const { return data_; }

    QByteArrayView bytes(const MbdbText& text) const;
    // A text as QString (no value: empty). Paths are UTF-8.
    QString text(const MbdbText& text) const;
    // The 40 lower-case hexadecimal digits naming the stored file.
    static QString file_id(const MbdbRecord& record);
    static std::array<char, 40> file_id_digits(const MbdbRecord& record);
    // As in Manifest.db: 1 regular file, 2 folder, 4 link, 0 anything else.
    static int flags(const MbdbRecord& record);
    // The record's own bytes, exactly as the index holds them.
    QByteArrayView raw(const MbdbRecord& record) const;
    // The record's extended attributes (name, value), in order.
    std::vector<std::pair<QByteArray, QByteArray>> properties(const MbdbRecord& record) const;

private:
    QByteArray data_;
    std::vector<MbdbRecord> records_;
};

// A new index holding the header and, unchanged and in order, the records that keep accepts.
QByteArray mbdb_subset(const MbdbIndex& index, const std::function<bool(const MbdbRecord&)>& keep);

} // namespace qb
