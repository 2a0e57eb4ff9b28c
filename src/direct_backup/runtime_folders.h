#pragma once

#include <QString>
#include <QVariant>
#include <optional>
#include <utility>
#include <vector>

// Where the direct-backup machinery keeps its files, where new backups go (the save root), and the
// per-run diagnostics log. Functions that only name a path create nothing.
namespace qb {

// LOCALAPPDATA, or home/AppData/Local where the platform has no such folder.
QString _local_appdata();

QString runtime_root(); // {local app data}/Quillbrook/MobileBackup2
QString tools_dir();    // runtime root/tools
QString logs_dir();     // runtime root/logs
QString backup_root_file();
QString last_backup_file();
QString diagnostics_dir();     // {local app data, else home}/Quillbrook/Diagnostics
QString default_backup_root(); // home/Documents/Quillbrook Backups

// A folder directly holding the regular files Manifest.db, Manifest.plist and Info.plist.
bool _is_backup_leaf(const QString& path);
// A folder name of the shape new backups get: 20250314-093015 or 20250314-093015-02.
bool _is_qbk_job_folder(const QString& name);

// The folder that makes `path` unsafe as a save root (a backup it lies in or is, or a job folder
// holding one), or absent.
std::optional<QString> _backup_root_conflict(const QString& path);
// The folder to offer instead of `path`, given its conflict.
QString _suggest_parent_save_root(const QString& path, const QString& conflict);

// The save root in use; a stored root that now lies in a backup is repaired to its suggested parent.
// Never fails.
QString backup_root();
// The accepted save root (leading "~" expanded) or an Error with one user-facing sentence.
QString validate_backup_root(const QString& path, bool create = true);
// Validates (creating the folder), checks it with check_backup_launch_paths and remembers the root;
// returns the accepted path.
QString set_backup_root(const QString& path);

// Windows: whether the backup tool, which reads its command line in the ANSI code page through the
// command interpreter, can be given the save root and the tools folder (through their short names where
// needed). Throws Error with one sentence naming the folder that cannot be given, and what to do.
// Nothing to check elsewhere: the tool is started directly, with its arguments as they are.
void check_backup_launch_paths(const QString& save_root);

// The last backup that finished and passed its checks. Saving throws Error on failure; loading gives
// absent for a missing or empty record or a folder that no longer exists.
void save_last_backup(const QString& path);
std::optional<QString> load_last_backup();

// Creates a new diagnostics log (pruning old ones first) and returns its path; throws Error.
QString new_diagnostics_log();

// One named value of a diagnostics line. An invalid QVariant or an empty text is left out.
using DiagnosticField = std::pair<QString, QVariant>;
// A path value shown in the system's own notation.
QVariant diagnostic_path(const QString& path);

// Appends "[time] event | name=value | ..." to the log. Fields named like a password are never
// written. Never fails; does nothing without a log path.
void append_diagnostic(const std::optional<QString>& log_path, const QString& event,
                       const std::vector<DiagnosticField>& fields = {});

// Keeps the newest max_files (at least 1) ".log" files of the diagnostics folder. Never fails.
void _cleanup_diagnostics_logs(int max_files = 20);

} // namespace qb
