#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QFile>
#include <QIODevice>
#include <QString>
#include <filesystem>
#include <memory>
#include <optional>

namespace qb {

// A path for the standard library's file functions, and back: the exact bytes of the name on POSIX
// systems and UTF-16 on Windows, so that no name is mangled on the way (nor throws, as a conversion
// of a name that is not valid UTF-8 would).
std::filesystem::path fs_path(const QString& path);
QString from_fs_path(const std::filesystem::path& path);

// A file built beside its destination and moved over it in one step by commit(): the destination
// holds either its old content or the whole new one, never a part. Destroyed without commit (an error,
// a cancel) it leaves nothing behind. A new file gets the system's default permissions; a replaced
// one keeps those it had. Every failure throws Error "Could not write {destination}: {reason}".
class AtomicFile {
public:
    // Synced: the bytes are on the disk before the file is moved into place, for files that replace
    // live ones (records, rules, reports). Flushed: only handed to the system, for working copies in a
    // job workspace or an export's staging folder, where syncing a large Messages database to disk
    // would cost several times the copy itself.
    enum class Durability { Synced, Flushed };

    explicit AtomicFile(const QString& destination, Durability durability = Durability::Synced);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    void write(const char* data, qint64 size);
    void write(const QByteArray& bytes) { write(bytes.constData(), bytes.size()); }
    // Copies what is left of an open source file, checking for cancellation between blocks. Where the
    // system can copy between files itself (Linux), the bytes never pass through this process.
    void copy_from(QFile& source);
    // Applied to the new file before it is moved into place.
    void set_times(const std::optional<QDateTime>& accessed, const std::optional<QDateTime>& modified);
    void set_permissions(QFileDevice::Permissions permissions);
    void commit();

private:
    [[noreturn]] void fail(const QString& reason);
    QString destination_;
    Durability durability_;
    QFile file_;
    bool committed_ = false;
};

// Copies what is left of an open source file into an open target file, checking for cancellation between
// blocks, and returns the bytes copied. Where the system can copy between files itself (Linux), the bytes
// never pass through this process. Throws qb::Error "Could not read {source}: ..." or "Could not write
// {target_name}: ..." (a full disk is a write failure).
qint64 copy_file_data(QFile& source, QFile& target, const QString& target_name);

// Replaces (or creates) a file in one step, synced to disk: an AtomicFile holding data. Throws Error
// with the system's reason when that fails; the old file stays.
void write_file_atomic(const QString& path, const QByteArray& data);

// A new folder inside parent named prefix and random characters: never one that existed, and left in
// place for the caller to remove. Throws Error "Could not create a working folder in {parent}: {reason}".
QString create_working_folder(const QString& parent, const QString& prefix);

// Flushes an open file and asks the system to put it on disk, so that it is complete before it is moved
// over a live one. Returns false when the flush fails (the file's errorString() says why).
bool flush_to_disk(QFile& file);

// Puts a folder's own entries on the disk (a file created, removed or renamed in it). Returns false
// when the system refused.
bool sync_folder_entries(const QString& folder);

// Puts everything below a folder on the disk, its files' contents and its folders' entries, so that a
// copy built there survives a power cut once it is published. Returns false when the system refused.
bool sync_tree(const QString& folder);

// Moves a file over another in one step: the old one is replaced, never removed first. Throws Error
// with the system's reason when that fails.
void replace_file(const QString& from, const QString& to);

// Writes every byte, going on after a short write: a disk that fills up takes part of a write without
// reporting anything, and only the next write fails with the system's reason ("No space left on
// device"), which the device's errorString() then holds. Returns false when a write failed.
bool write_all(QIODevice& device, QByteArrayView bytes);

// A whole file of at most max_bytes. The buffer is sized by the file, not by the limit (QIODevice::read
// reserves whatever it is asked for); one byte more than the limit is asked for, so that a file that
// grew meanwhile is still found too large.
struct BoundedRead {
    enum class Status { Read, Unreadable, TooLarge };
    Status status = Status::Read;
    QByteArray bytes;
    QString error; // the system's reason when Unreadable
    bool ok() const { return status == Status::Read; }
};
BoundedRead read_file_bounded(const QString& path, qint64 max_bytes);

// Removes a folder with everything in it; errors are ignored. Returns whether it is gone afterwards.
bool remove_tree(const QString& path);

} // namespace qb
