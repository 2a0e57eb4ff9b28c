/*
 * Turns a Manifest.mbdb buffer into records that point into its bytes, and reads those bytes back
 * on demand. parse checks the size cap and the header, then calls read_record once per record.
 * read_record reads each field through a Cursor, which checks the remaining length before every
 * read and reports damage through damaged. One NameDigest is shared by all records to name their
 * stored files. The parsed index keeps the buffer itself, moved in at the end, so bytes, text, raw
 * and properties all read from the offsets that parsing recorded.
 */
#include "backup/mbdb.h"

#include "common/error.h"

#include <algorithm>
#include <openssl/evp.h>
#include <openssl/sha.h>

namespace qb {
namespace {

// The explicit length of six keeps the two bytes after "mbdb", including the zero byte, at which
// the one-argument QByteArray constructor would stop.
const QByteArray MAGIC("mbdb\x05\x00", 6);
// A text length of this value marks "no value", so no text can be 65535 bytes long.
constexpr quint16 NO_VALUE = 0xFFFF;
// mode, inode, user, group, three times, size, protection class, property count
constexpr qsizetype FIXED_BYTES = 2 + 8 + 4 + 4 + 4 + 4 + 4 + 8 + 1 + 1;

// Marked noreturn so callers can throw from the middle of an expression and need no return after
// it.
[[noreturn]] void damaged(const QString& detail) {
    throw Error(QStringLiteral("The backup index (Manifest.mbdb) is damaged: %1").arg(detail),
                ErrorKind::InvalidData);
}

// Reads one record front to back; every read checks what is left first.
class Cursor {
public:
    Cursor(const QByteArray& data, qsizetype at) : data_(data), at_(at) {}

    qsizetype at() const { return at_; }

    // Big-endian: each byte is shifted in below the earlier ones. For example, bytes 01 02 read
    // with bytes = 2 give 0x0102 = 258. At most 8 bytes fit.
    quint64 number(int bytes, const char* what) {
        need(at_, bytes, what);
        quint64 value = 0;
        const auto* p = reinterpret_cast<const unsigned char*>(data_.constData()) + at_;
        for (int i = 0; i < bytes; ++i) {
            value = (value << 8) | p[i];
        }
        at_ += bytes;
        return value;
    }

    // The returned offset is the first byte after the two length bytes. For example, 00 03 'a' 'b'
    // 'c' at byte 10 gives {12, 3} and leaves the cursor at 15. A 0xFFFF length consumes only the
    // two length bytes and returns offset -1.
    MbdbText text(const char* what) {
        const qsizetype start = at_;
        const auto length = static_cast<quint16>(number(2, what));
        if (length == NO_VALUE) {
            return {};
        }
        // The check is made at start, the position of the length itself, so the message names
        // where the whole field began.
        need(start, length, what);
        MbdbText text{static_cast<qint32>(at_), length};
        at_ += length;
        return text;
    }

private:
    // Whether bytes more are left at the cursor; start is where the field began, for the account.
    void need(qsizetype start, qsizetype bytes, const char* what) const {
        // Subtracting from the size, rather than adding bytes to at_, cannot overflow.
        if (data_.size() - at_ < bytes) {
            damaged(QStringLiteral("the %1 at byte %2 needs %3 bytes, but only %4 are left.")
                        .arg(QLatin1String(what))
                        .arg(start)
                        .arg(bytes)
                        .arg(data_.size() - at_));
        }
    }

    // Held by reference, so a Cursor must not outlive the buffer it reads.
    const QByteArray& data_;
    qsizetype at_;
};

// SHA-1 of the short names of stored files, one after another. The algorithm is fetched once for the whole
// index: fetching it for each record (as the one-call digest does) costs more than hashing the name.
class NameDigest {
public:
    NameDigest() : md_(EVP_MD_fetch(nullptr, "SHA1", nullptr)), ctx_(EVP_MD_CTX_new()) {}
    ~NameDigest() {
        EVP_MD_CTX_free(ctx_);
        EVP_MD_free(md_);
    }
    NameDigest(const NameDigest&) = delete;
    NameDigest& operator=(const NameDigest&) = delete;

    void digest(const QByteArray& name, unsigned char* out) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(name.constData());
        const auto size = static_cast<std::size_t>(name.size());
        unsigned int length = 0;
        // Any failed step, including a null algorithm or context from the constructor, falls back
        // to the one-call SHA1 for this name, so a digest is always written.
        if (md_ == nullptr || ctx_ == nullptr || EVP_DigestInit_ex2(ctx_, md_, nullptr) != 1 ||
            EVP_DigestUpdate(ctx_, bytes, size) != 1 || EVP_DigestFinal_ex(ctx_, out, &length) != 1 ||
            length != SHA_DIGEST_LENGTH) {
            SHA1(bytes, size, out);
        }
    }

private:
    EVP_MD* md_;
    EVP_MD_CTX* ctx_;
};

// Fields are read in their fixed order in the file. The record's end, taken after its properties,
// is where the next record begins.
MbdbRecord read_record(const QByteArray& data, qsizetype start, NameDigest& digest) {
    Cursor in(data, start);
    MbdbRecord r;
    r.start = static_cast<qint32>(start);
    r.domain = in.text("domain");
    r.path = in.text("path");
    r.link_target = in.text("link target");
    r.data_hash = in.text("data hash");
    r.encryption_key = in.text("encryption key");
    r.mode = static_cast<quint16>(in.number(2, "mode"));
    r.inode = in.number(8, "inode number");
    r.user_id = static_cast<quint32>(in.number(4, "user id"));
    r.group_id = static_cast<quint32>(in.number(4, "group id"));
    r.last_modified = static_cast<quint32>(in.number(4, "modification time"));
    r.last_accessed = static_cast<quint32>(in.number(4, "access time"));
    r.created = static_cast<quint32>(in.number(4, "creation time"));
    r.size = in.number(8, "size");
    r.protection_class = static_cast<quint8>(in.number(1, "protection class"));
    r.property_count = static_cast<quint8>(in.number(1, "property count"));
    // Properties are skipped only for their lengths here; properties() reads them again when
    // asked.
    for (int i = 0; i < r.property_count; ++i) {
        in.text("property name");
        in.text("property value");
    }
    r.end = static_cast<qint32>(in.at());

    // The stored file's name: SHA-1 over "{domain}-{path}", a missing text counting as empty.
    thread_local QByteArray name;
    name.clear();
    const auto append = [&](const MbdbText& t) {
        if (t.present()) {
            name.append(data.constData() + t.offset, t.length);
        }
    };
    append(r.domain);
    name.append('-');
    append(r.path);
    digest.digest(name, r.file_id.data());
    return r;
}

} // namespace

// data is taken by value so it can be moved into the index once every record has been read against
// it.
MbdbIndex MbdbIndex::parse(QByteArray data, std::size_t max_records) {
    if (data.size() > MBDB_MAX_BYTES) {
        damaged(QStringLiteral("it is %1 bytes long, more than any phone writes.").arg(data.size()));
    }
    if (!data.startsWith(MAGIC)) {
        damaged(QStringLiteral("it does not start with the header of a backup index."));
    }
    MbdbIndex index;
    // Typical records take 100 to 200 bytes; the estimate only saves regrowing.
    index.records_.reserve(std::min(max_records, static_cast<std::size_t>(data.size() / 160)));
    qsizetype at = MAGIC.size();
    NameDigest digest;
    while (at < data.size()) {
        // The smallest possible record is five empty texts (2 bytes each) plus the 40 fixed bytes,
        // 50 bytes in all. A tail shorter than that is refused before any read.
        if (data.size() - at < 5 * 2 + FIXED_BYTES) {
            damaged(QStringLiteral("its last %1 bytes, from byte %2 on, are too few for a record.")
                        .arg(data.size() - at)
                        .arg(at));
        }
        // Checked before each push, so at most max_records records are kept.
        if (index.records_.size() == max_records) {
            damaged(QStringLiteral("it holds more than %1 records, more than any phone writes.")
                        .arg(max_records));
        }
        index.records_.push_back(read_record(data, at, digest));
        // Each record takes at least 50 bytes, so at always grows and the loop ends.
        at = index.records_.back().end;
    }
    // The size estimate may have reserved far more than the records needed.
    index.records_.shrink_to_fit();
    // A moved QByteArray keeps its bytes, so the offsets recorded above stay valid.
    index.data_ = std::move(data);
    return index;
}

QByteArrayView MbdbIndex::bytes(const MbdbText& text) const {
    // An absent text and an empty one both give an empty view.
    return text.present() ? QByteArrayView(data_.constData() + text.offset, text.length) : QByteArrayView();
}

QString MbdbIndex::text(const MbdbText& text) const {
    return QString::fromUtf8(bytes(text));
}

std::array<char, 40> MbdbIndex::file_id_digits(const MbdbRecord& record) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::array<char, 40> digits{};
    for (std::size_t i = 0; i < record.file_id.size(); ++i) {
        // High nibble first; for example, byte 0x3d gives '3' then 'd'.
        digits[2 * i] = HEX[record.file_id[i] >> 4];
        digits[2 * i + 1] = HEX[record.file_id[i] & 0x0F];
    }
    return digits;
}

QString MbdbIndex::file_id(const MbdbRecord& record) {
    const std::array<char, 40> digits = file_id_digits(record);
    return QString::fromLatin1(digits.data(), static_cast<qsizetype>(digits.size()));
}

int MbdbIndex::flags(const MbdbRecord& record) {
    // The top four bits of mode hold the file type.
    switch (record.mode & 0xF000) {
    case 0x8000:
        return 1;
    case 0x4000:
        return 2;
    case 0xA000:
        return 4;
    default:
        return 0;
    }
}

QByteArrayView MbdbIndex::raw(const MbdbRecord& record) const {
    return QByteArrayView(data_.constData() + record.start, record.end - record.start);
}

// Property positions are not stored in the record, so they are found again by skipping the five
// texts and the fixed fields.
std::vector<std::pair<QByteArray, QByteArray>> MbdbIndex::properties(const MbdbRecord& record) const {
    // The record was checked whole when parsed; the properties follow its five texts and fixed fields.
    Cursor skip(data_, record.start);
    for (int i = 0; i < 5; ++i) {
        skip.text("text");
    }
    Cursor props(data_, skip.at() + FIXED_BYTES);
    std::vector<std::pair<QByteArray, QByteArray>> found;
    for (int i = 0; i < record.property_count; ++i) {
        const MbdbText name = props.text("property name");
        const MbdbText value = props.text("property value");
        found.emplace_back(bytes(name).toByteArray(), bytes(value).toByteArray());
    }
    return found;
}

// The output starts with the header, so it parses again as an index.
QByteArray mbdb_subset(const MbdbIndex& index, const std::function<bool(const MbdbRecord&)>& keep) {
    QByteArray out = MAGIC;
    for (const MbdbRecord& record : index.records()) {
        if (keep(record)) {
            out.append(index.raw(record));
        }
    }
    return out;
}

} // namespace qb
