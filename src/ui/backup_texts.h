#pragma once

#include "backup/discovery.h"

#include <QMetaType>
#include <QString>
#include <optional>
#include <vector>

// How one backup is named on the backup list, the Export page and in the delete dialog, and how two
// backup records are told apart. Pure functions, callable from any thread.
namespace qb {

// "Reduced backup" when the folder holds the minimal-backup marker, else "Full backup".
QString _backup_kind_text(const BackupInfo& info);
// "Encrypted" or "Unencrypted".
QString _backup_security_text(const BackupInfo& info);
// last_backup, or "Backup date unavailable".
QString _backup_date_text(const BackupInfo& info);

// Two lines: the device name, then date • security • kind, and for a backup of iOS 9 or earlier
// " • iOS 9.3.6 (older backup format)".
QString _backup_list_text(const BackupInfo& info);
// "iPhone - iOS 17.4 - 2024-03-05 04:07 PM - Encrypted - Full backup"; "iOS 9.3.6 (older backup format)"
// for a backup of iOS 9 or earlier.
QString _backup_summary_line(const BackupInfo& info);
// The last three parts of a long path behind "…" and a separator, in the system's notation.
QString _short_backup_path(const QString& path);
// "Source: " + the short path: what the disk-usage line starts with.
QString _selected_backup_prefix(const BackupInfo& info);
// "Found 1 local backup", "Found 2 local backups" (never below 0).
QString _backup_count_text(qint64 count);

// What makes two records the same backup: the folder ("~" expanded) made absolute and canonical with
// links resolved, or the expanded path when that fails; compared as the platform compares paths, so
// case-folded where the file system ignores case.
QString _backup_path_identity(const QString& path);
std::optional<QString> _backup_identity(const std::optional<BackupInfo>& info);
// Whether two path texts name the same path as written, compared as the platform compares paths.
bool _same_path_text(const QString& a, const QString& b);

// Bytes of every regular file below the folder; links are not followed and unreadable parts are
// skipped. Throws Error when the folder is not there. Checks for cancellation as it goes.
qint64 _backup_folder_bytes(const QString& folder);

} // namespace qb

Q_DECLARE_METATYPE(qb::BackupInfo)
Q_DECLARE_METATYPE(std::vector<qb::BackupInfo>)
