#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace qb {

// One usable row of Manifest.db's "Files" table. Two rows are the same row when all three values are.
struct ManifestRow {
    QString file_id;
    QString domain;
    QString relative_path; // as stored, not normalised
    friend bool operator==(const ManifestRow&, const ManifestRow&) = default;
};

// A row from positional query values (fileID, domain, relativePath, ...); absent when fewer than three
// values are given. Absent values become empty text.
std::optional<ManifestRow> manifest_row_from_values(const QVariantList& values);

// The whole manifest grouped by normalised relative path, for many look-ups in a row: for each path its
// rows in manifest order ("exact"), and the paths in the order first met ("paths"). Read-only once built.
//
// A manifest can hold half a million rows, and this is built while the user waits and then kept for as
// long as the loaded data: paths live as UTF-8 in one block, rows hold no strings of their own in the
// usual case, and the index is an open-addressing table that keeps part of each hash so that probing
// rarely compares text. Rows come back as ManifestRow values on request.
class FileLookup {
public:
    FileLookup();
    ~FileLookup();
    FileLookup(FileLookup&&) noexcept;
    FileLookup& operator=(FileLookup&&) noexcept;
    FileLookup(const FileLookup&) = delete;
    FileLookup& operator=(const FileLookup&) = delete;

    // The rows stored under exactly this path, in manifest order; empty when there are none.
    std::vector<ManifestRow> exact(const QString& path) const;
    bool contains(const QString& path) const { return find(path.toUtf8()) >= 0; }

    qsizetype path_count() const { return static_cast<qsizetype>(path_starts_.size()); }
    QString path(qsizetype index) const;
    QStringList paths() const;
    qsizetype row_count() const;
    // The rows it has room for without growing: what building it set aside in advance.
    qsizetype capacity() const;

    // Adds a row under its normalised path (the path must be the row's safe form).
    void add(const QString& path, const ManifestRow& row);

private:
    friend class BackupReader;
    friend class LookupFiller;
    struct Row;

    void reserve(qsizetype rows);
    // The fast path of build_file_lookup: UTF-8 straight from SQLite, a domain already interned.
    void add_raw(QByteArrayView path, QByteArrayView file_id, qint32 domain, QByteArrayView stored_path);
    qint32 intern_domain(QByteArrayView domain);
    qsizetype find(QByteArrayView path) const;
    QByteArrayView path_bytes(qsizetype index) const;
    // Calls fn(path index), in path order, for every path whose text ends with suffix, until fn returns
    // false. A suffix holding "/" is answered from the paths that share its last segment (a path ending
    // with "x/name" ends with its own last segment "name"), so that a file missing from the backup does
    // not cost a walk over the whole manifest; other suffixes walk all paths.
    void for_each_path_ending_with(QByteArrayView suffix, const std::function<bool(qsizetype)>& fn) const;
    ManifestRow row_at(qsizetype row) const;
    std::vector<ManifestRow> rows_of(qsizetype path_index) const;
    void rehash(std::size_t slot_count);

    QByteArray path_data_;               // every path's UTF-8, back to back
    std::vector<qsizetype> path_starts_; // per path: its start in path_data_
    std::vector<qint32> first_;          // per path: its first row
    std::vector<qint32> last_;           // per path: its last row
    std::vector<Row> rows_;
    std::vector<quint64> slots_; // (hash tag << 32) | (path index + 1); 0 when empty
    // Paths grouped by last segment, built on the first suffix look-up that can use it (building the
    // lookup itself stays as cheap as before; many loads never need it).
    struct SegmentIndex;
    const SegmentIndex& segment_index() const;
    mutable std::unique_ptr<std::mutex> segment_mutex_ = std::make_unique<std::mutex>();
    mutable std::unique_ptr<const SegmentIndex> segment_index_;
    std::vector<QString> domains_;
    QHash<QByteArray, qint32> domain_index_;
};

} // namespace qb
