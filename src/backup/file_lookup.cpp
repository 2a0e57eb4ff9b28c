/*
 * Stores manifest rows grouped by normalised path in a compact form and answers exact and suffix
 * look-ups. add and add_raw append each path's UTF-8 to one block, record its start offset, and
 * place "hash tag, path index + 1" in an open-addressing slot table. Rows of the same path are
 * chained through Row::next, from first_ to last_. Domains are interned to small integers. A
 * second table, which groups paths by their last segment, is built lazily under a mutex on the
 * first suffix query that contains a slash. Rows are turned back into ManifestRow strings only
 * when asked for.
 */
#include "backup/file_lookup.h"

#include "common/error.h"

#include <array>

namespace qb {
namespace {

constexpr qint32 NONE = -1;
// Row, path and domain indices are qint32, so counts stop at the largest qint32. Slots store path
// index + 1 in their low 32 bits, and that still fits.
constexpr qsizetype MAX_ENTRIES = 0x7FFFFFFF;

// The table's hash: Qt's hash with the process's random seed, so a crafted manifest cannot force
// collisions.
std::size_t path_hash(QByteArrayView path) {
    return qHash(path, QHashSeed::globalSeed());
}

// The tag is the hash's upper 32 bits with the low bit forced on. For example, hash
// 0x1234567800000abc gives tag 0x12345679. Slots keep the tag so that a probe compares path text
// only when the tags agree.
quint32 hash_tag(std::size_t hash) {
    return static_cast<quint32>(static_cast<quint64>(hash) >> 32) | 1U;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Devices name stored files by 40 lower-case hexadecimal digits; those fit in 20 bytes.
bool pack_file_id(QByteArrayView text, std::array<unsigned char, 20>& out) {
    // Only exactly 40 digits from 0-9 and a-f are accepted. Upper-case digits or any other length
    // return false, and the caller then keeps the text verbatim.
    if (text.size() != 40) {
        return false;
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int high = hex_value(text[static_cast<qsizetype>(2 * i)]);
        const int low = hex_value(text[static_cast<qsizetype>(2 * i + 1)]);
        if (high < 0 || low < 0) {
            return false;
        }
        out[i] = static_cast<unsigned char>((high << 4) | low);
    }
    return true;
}

QString unpack_file_id(const std::array<unsigned char, 20>& bytes) {
    static const char16_t digits[] = u"0123456789abcdef";
    QString text(40, Qt::Uninitialized);
    QChar* out = text.data();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out[2 * i] = QChar(digits[bytes[i] >> 4]);
        out[2 * i + 1] = QChar(digits[bytes[i] & 0x0F]);
    }
    return text;
}

// lastIndexOf returns -1 when there is no slash, so the slice then starts at 0 and the whole path
// counts as its segment. "a/b/name" gives "name".
QByteArrayView last_segment(QByteArrayView path) {
    return path.sliced(path.lastIndexOf('/') + 1);
}

[[noreturn]] void too_many() {
    throw Error(QStringLiteral("The backup manifest lists too many files."));
}

} // namespace

// In the usual case a row is a 20-byte packed identifier plus three indices. Strings are stored
// only in odd.
struct FileLookup::Row {
    // What rarely occurs keeps its own strings: an identifier that is not 40 lower-case hexadecimal
    // digits, a stored path that differs from its normal form.
    struct Odd {
        std::optional<QString> file_id;
        std::optional<QString> relative_path;
    };
    // This stays all zeros when odd holds the identifier instead.
    std::array<unsigned char, 20> file_id{}; // the identifier's 40 digits as bytes
    std::unique_ptr<Odd> odd;
    qint32 path = NONE;
    qint32 domain = NONE;
    qint32 next = NONE; // the next row of the same path
};

// Only the first three positions are read. Any further values are ignored.
std::optional<ManifestRow> manifest_row_from_values(const QVariantList& values) {
    if (values.size() < 3) {
        return std::nullopt;
    }
    return ManifestRow{values.at(0).toString(), values.at(1).toString(), values.at(2).toString()};
}

// Each group's head path sits in the table. Its other members are reached through next, and the
// chain ends at NONE.
struct FileLookup::SegmentIndex {
    std::vector<quint64> table; // (hash tag << 32) | (first path with that last segment + 1)
    std::vector<qint32> next;   // per path: the next path with the same last segment, in path order
};

FileLookup::FileLookup() = default;
FileLookup::~FileLookup() = default;
FileLookup::FileLookup(FileLookup&&) noexcept = default;
FileLookup& FileLookup::operator=(FileLookup&&) noexcept = default;

void FileLookup::reserve(qsizetype rows) {
    // The advance reservation is capped at 16,777,216 rows. Beyond that, the vectors grow as rows
    // arrive.
    rows = std::clamp<qsizetype>(rows, 0, qsizetype{1} << 24);
    rows_.reserve(static_cast<std::size_t>(rows));
    path_starts_.reserve(static_cast<std::size_t>(rows));
    first_.reserve(static_cast<std::size_t>(rows));
    last_.reserve(static_cast<std::size_t>(rows));
    path_data_.reserve(rows * 48);
    // The slot count must be a power of two so that "size - 1" works as a mask. It is the smallest
    // one of at least 16 that is twice the rows, so 100 rows give 256 slots.
    std::size_t wanted = 16;
    while (wanted < static_cast<std::size_t>(rows) * 2) {
        wanted *= 2;
    }
    // reserve only ever enlarges the table. rehash puts any paths already added back in.
    if (wanted > slots_.size()) {
        rehash(wanted);
    }
}

// Every stored path is unique, so reinsertion only needs an empty slot and never compares text.
// Linear probing wraps through the mask.
void FileLookup::rehash(std::size_t slot_count) {
    slots_.assign(slot_count, 0);
    const std::size_t mask = slot_count - 1;
    for (qsizetype index = 0; index < path_count(); ++index) {
        const std::size_t hash = path_hash(path_bytes(index));
        std::size_t slot = hash & mask;
        while (slots_[slot] != 0) {
            slot = (slot + 1) & mask;
        }
        slots_[slot] = (quint64{hash_tag(hash)} << 32) | static_cast<quint64>(index + 1);
    }
}

const FileLookup::SegmentIndex& FileLookup::segment_index() const {
    // The lock makes concurrent const callers build the index once. The mutex lives behind a
    // unique_ptr because std::mutex cannot be moved and FileLookup must be movable.
    std::lock_guard<std::mutex> lock(*segment_mutex_);
    if (segment_index_) {
        return *segment_index_;
    }
    auto index = std::make_unique<SegmentIndex>();
    const auto count = static_cast<std::size_t>(path_count());
    std::size_t slot_count = 16;
    while (slot_count < count * 2) {
        slot_count *= 2;
    }
    index->table.assign(slot_count, 0);
    index->next.assign(count, NONE);
    std::vector<qint32> last(count, NONE); // per group's first path: the group's last path so far
    const std::size_t mask = slot_count - 1;
    // Paths are visited in index order, so each group's chain comes out in path order. For
    // example, with paths "a/x", "b/y" and "c/x", path 0 heads "x", path 1 heads "y", and path 2
    // joins 0 by setting next[0] = 2 and last[0] = 2.
    for (std::size_t path = 0; path < count; ++path) {
        const QByteArrayView segment = last_segment(path_bytes(static_cast<qsizetype>(path)));
        const std::size_t hash = path_hash(segment);
        const quint32 tag = hash_tag(hash);
        std::size_t slot = hash & mask;
        bool grouped = false;
        for (; index->table[slot] != 0; slot = (slot + 1) & mask) {
            const quint64 entry = index->table[slot];
            const auto head = static_cast<std::size_t>((entry & 0xFFFFFFFFU) - 1);
            if (static_cast<quint32>(entry >> 32) == tag &&
                last_segment(path_bytes(static_cast<qsizetype>(head))) == segment) {
                index->next[static_cast<std::size_t>(last[head])] = static_cast<qint32>(path);
                last[head] = static_cast<qint32>(path);
                grouped = true;
                break;
            }
        }
        // The probe stopped at an empty slot, so this path becomes the head of a new group.
        if (!grouped) {
            index->table[slot] = (quint64{tag} << 32) | static_cast<quint64>(path + 1);
            last[path] = static_cast<qint32>(path);
        }
    }
    segment_index_ = std::move(index);
    return *segment_index_;
}

void FileLookup::for_each_path_ending_with(QByteArrayView suffix,
                                           const std::function<bool(qsizetype)>& fn) const {
    const qsizetype slash = suffix.lastIndexOf('/');
    // A suffix without a slash can end inside a segment. "ame" matches "x/name", so last-segment
    // groups cannot answer it and every path is tested.
    if (slash < 0) {
        for (qsizetype index = 0; index < path_count(); ++index) {
            if (path_bytes(index).endsWith(suffix) && !fn(index)) {
                return;
            }
        }
        return;
    }
    const SegmentIndex& segments = segment_index();
    if (segments.table.empty()) {
        return;
    }
    const QByteArrayView segment = suffix.sliced(slash + 1);
    const std::size_t hash = path_hash(segment);
    const quint32 tag = hash_tag(hash);
    const std::size_t mask = segments.table.size() - 1;
    for (std::size_t slot = hash & mask; segments.table[slot] != 0; slot = (slot + 1) & mask) {
        const quint64 entry = segments.table[slot];
        const auto head = static_cast<qsizetype>(entry & 0xFFFFFFFFU) - 1;
        if (static_cast<quint32>(entry >> 32) != tag || last_segment(path_bytes(head)) != segment) {
            continue;
        }
        for (qint32 path = static_cast<qint32>(head); path != NONE;
             path = segments.next[static_cast<std::size_t>(path)]) {
            // Sharing the last segment is not enough: "y/name" and "x/name" are in the same group,
            // so each path is still tested against the full suffix.
            if (path_bytes(path).endsWith(suffix) && !fn(path)) {
                return;
            }
        }
        return;
    }
}

QByteArrayView FileLookup::path_bytes(qsizetype index) const {
    const auto i = static_cast<std::size_t>(index);
    const qsizetype start = path_starts_[i];
    // A path runs up to the next path's start, and the last path runs to the end of the block.
    // With starts {0, 5} and 9 bytes of data, path 1 is bytes 5 to 9.
    const qsizetype end = i + 1 < path_starts_.size() ? path_starts_[i + 1] : path_data_.size();
    return QByteArrayView(path_data_.constData() + start, end - start);
}

qsizetype FileLookup::find(QByteArrayView path) const {
    // slots_ is empty only before any reserve or add, and masking an empty table would index
    // nothing.
    if (slots_.empty()) {
        return -1;
    }
    const std::size_t hash = path_hash(path);
    const quint32 tag = hash_tag(hash);
    const std::size_t mask = slots_.size() - 1;
    // add_raw keeps the table at most half full, so an empty slot always ends this probe.
    for (std::size_t slot = hash & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
        const quint64 entry = slots_[slot];
        const auto index = static_cast<qsizetype>(entry & 0xFFFFFFFFU) - 1;
        if (static_cast<quint32>(entry >> 32) == tag && path_bytes(index) == path) {
            return index;
        }
    }
    return -1;
}

qint32 FileLookup::intern_domain(QByteArrayView domain) {
    // fromRawData wraps the view without copying it just for the search. toByteArray makes an
    // owned copy only when a new domain is stored.
    const auto known = domain_index_.constFind(QByteArray::fromRawData(domain.data(), domain.size()));
    if (known != domain_index_.constEnd()) {
        return known.value();
    }
    if (domains_.size() >= static_cast<std::size_t>(MAX_ENTRIES)) {
        too_many();
    }
    const auto index = static_cast<qint32>(domains_.size());
    domains_.push_back(QString::fromUtf8(domain));
    domain_index_.insert(domain.toByteArray(), index);
    return index;
}

// Builds the row first, then probes. A known path gets the row appended to its chain. A new path
// takes the empty slot the probe stopped at and starts its own chain.
void FileLookup::add_raw(QByteArrayView path, QByteArrayView file_id, qint32 domain,
                         QByteArrayView stored_path) {
    if (rows_.size() >= static_cast<std::size_t>(MAX_ENTRIES)) {
        too_many();
    }
    // Keep the table at most half full so that probe runs stay short.
    if ((path_starts_.size() + 1) * 2 > slots_.size()) {
        // The mask must be computed after this rehash. For example, with 8 paths in 16 slots,
        // adding a ninth gives (8 + 1) * 2 = 18 > 16, so the table doubles to 32 slots.
        rehash(std::max<std::size_t>(16, slots_.size() * 2));
    }
    // The slot is fetched into the cache while the row is put together: the table is far larger than
    // the cache, and waiting for each first probe was much of the time of building the lookup.
    const std::size_t hash = path_hash(path);
    const std::size_t mask = slots_.size() - 1;
    __builtin_prefetch(&slots_[hash & mask]);
    const auto row_index = static_cast<qint32>(rows_.size());
    Row row;
    row.domain = domain;
    // When the identifier cannot be packed, the verbatim text in odd takes precedence over the
    // zeroed bytes in row_at.
    if (!pack_file_id(file_id, row.file_id)) {
        row.odd = std::make_unique<Row::Odd>();
        row.odd->file_id = QString::fromUtf8(file_id);
    }
    // The stored spelling is kept only when it differs from the normalised path. Otherwise row_at
    // rebuilds it from the path.
    if (stored_path != path) {
        if (!row.odd) {
            row.odd = std::make_unique<Row::Odd>();
        }
        row.odd->relative_path = QString::fromUtf8(stored_path);
    }

    const quint32 tag = hash_tag(hash);
    std::size_t slot = hash & mask;
    for (; slots_[slot] != 0; slot = (slot + 1) & mask) {
        const quint64 entry = slots_[slot];
        const auto index = static_cast<qsizetype>(entry & 0xFFFFFFFFU) - 1;
        if (static_cast<quint32>(entry >> 32) == tag && path_bytes(index) == path) {
            const auto i = static_cast<std::size_t>(index);
            row.path = static_cast<qint32>(index);
            // The previous last row of this path now points to the new row, which keeps the chain
            // in the order rows were added.
            rows_[static_cast<std::size_t>(last_[i])].next = row_index;
            last_[i] = row_index;
            rows_.push_back(std::move(row));
            return;
        }
    }
    row.path = static_cast<qint32>(path_starts_.size());
    // The new path's index equals the current count of paths, and the +1 keeps an occupied slot
    // nonzero even for path 0.
    slots_[slot] = (quint64{tag} << 32) | static_cast<quint64>(path_starts_.size() + 1);
    path_starts_.push_back(path_data_.size());
    path_data_.append(path);
    first_.push_back(row_index);
    last_.push_back(row_index);
    rows_.push_back(std::move(row));
}

// This is the QString route into add_raw. Each value is converted to UTF-8 and the domain is
// interned first.
void FileLookup::add(const QString& path, const ManifestRow& row) {
    const QByteArray path_utf8 = path.toUtf8();
    add_raw(path_utf8, row.file_id.toUtf8(), intern_domain(row.domain.toUtf8()), row.relative_path.toUtf8());
}

qsizetype FileLookup::capacity() const {
    return static_cast<qsizetype>(rows_.capacity());
}

qsizetype FileLookup::row_count() const {
    return static_cast<qsizetype>(rows_.size());
}

QString FileLookup::path(qsizetype index) const {
    return QString::fromUtf8(path_bytes(index));
}

QStringList FileLookup::paths() const {
    QStringList all;
    all.reserve(path_count());
    for (qsizetype i = 0; i < path_count(); ++i) {
        all.append(path(i));
    }
    return all;
}

ManifestRow FileLookup::row_at(qsizetype index) const {
    const Row& row = rows_[static_cast<std::size_t>(index)];
    ManifestRow out;
    // Odd values override the compact ones. Otherwise the identifier is rebuilt as lower-case
    // hexadecimal and the relative path as the normalised path.
    out.file_id = row.odd && row.odd->file_id ? *row.odd->file_id : unpack_file_id(row.file_id);
    out.domain = domains_[static_cast<std::size_t>(row.domain)];
    out.relative_path = row.odd && row.odd->relative_path ? *row.odd->relative_path : path(row.path);
    return out;
}

std::vector<ManifestRow> FileLookup::rows_of(qsizetype path_index) const {
    std::vector<ManifestRow> rows;
    // The walk starts at the path's first row and follows next until NONE, which yields rows in
    // the order they were added.
    for (qint32 row = first_[static_cast<std::size_t>(path_index)]; row != NONE;
         row = rows_[static_cast<std::size_t>(row)].next) {
        rows.push_back(row_at(row));
    }
    return rows;
}

std::vector<ManifestRow> FileLookup::exact(const QString& path) const {
    const qsizetype index = find(path.toUtf8());
    return index >= 0 ? rows_of(index) : std::vector<ManifestRow>();
}

} // namespace qb
