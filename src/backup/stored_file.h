#pragma once

#include <QDateTime>
#include <QFile>
#include <QFileDevice>
#include <QString>
#include <QTemporaryFile>
#include <memory>
#include <optional>

// Helpers shared by the plain and the encrypted reader: where a manifest row's bytes lie in the backup
// folder, and how an extracted file reaches its destination.
namespace qb {

// Exactly 40 hexadecimal digits (either case): the only file identifiers ever joined to a path.
bool is_file_id(const QString& file_id);

// The stored file of a row, unresolved: <backup>/<first two digits>/<id>, or <backup>/<id> when that
// does not exist. Absent when neither exists. The identifier must already be checked.
std::optional<QString> find_stored_file(const QString& backup_path, const QString& file_id);

// The stored file fully resolved (links followed); it must lie inside the resolved backup folder and be
// a regular file. Throws the invalid-data errors "Backup file resolves outside the selected backup" and
// "Backup attachment candidate is not a regular file".
QString confine_stored_file(const QString& backup_path, const QString& stored_file);

// One of the backup's own files (Manifest.db and its companions, the property lists) by name, fully
// resolved. Absent when nothing is there (a dangling link included). Throws an invalid-data error when it
// is a link that leads out of the backup folder: those files are confined like the stored files.
std::optional<QString> backup_own_file(const QString& backup_path, const QString& name);

// Creates the folders above a destination file. Throws qb::Error when that fails.
void make_parent_folders(const QString& destination);

// Copies what is left of an open source file into an open target file, checking for cancellation between
// blocks, and returns the bytes copied. Where the system can copy between files itself (Linux), the bytes
// never pass through this process. Throws qb::Error "Could not read {source}: ..." or "Could not write
// {target_name}: ..." (a full disk is a write failure).
qint64 copy_file_data(QFile& source, QFile& target, const QString& target_name);

// The access and modification times of a file, in nanoseconds since 1970 (to the precision the system
// keeps: nanoseconds on Linux, milliseconds elsewhere).
struct FileTimes {
    std::optional<qint64> accessed_ns;
    std::optional<qint64> modified_ns;
};

// The times of an open file; absent ones when the system does not say.
FileTimes file_times(QFile& file);
// Gives an open file these times. Best effort: a file system that refuses keeps the file's own times.
void set_file_times(QFile& file, const FileTimes& times);

// A destination file written beside its final name and moved into place in one step by commit();
// destroyed without commit (an error, a cancel) it leaves nothing behind. The move is atomic but not
// forced to disk: extracted files are working copies (a job workspace, an export's staging folder),
// and syncing a large Messages database to disk costs several times the copy itself.
class OutputFile {
public:
    explicit OutputFile(const QString& destination);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(const char* data, qint64 size);
    // copy_file_data from an open source file.
    void copy_from(QFile& source);
    // Applied to the new file before it is moved into place.
    void set_times(const std::optional<QDateTime>& accessed, const std::optional<QDateTime>& modified);
    void set_permissions(QFileDevice::Permissions permissions);
    void commit();

private:
    [[noreturn]] void fail();
    QString destination_;
    std::unique_ptr<QTemporaryFile> file_;
};

} // namespace qb
