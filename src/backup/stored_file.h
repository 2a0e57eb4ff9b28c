#pragma once

#include <QFile>
#include <QString>
#include <optional>

// Helpers shared by the plain and the encrypted reader: where a manifest row's bytes lie in the backup
// folder, and the folders an extracted file needs.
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

} // namespace qb
