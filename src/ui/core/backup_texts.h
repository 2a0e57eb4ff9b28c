#pragma once

#include "backup/discovery.h"

#include <QString>

// How one backup is named on the backup list, the Export page and in the delete dialog. Pure functions,
// callable from any thread.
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

} // namespace qb
