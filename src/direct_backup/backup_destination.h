#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

// Where one backup run writes (a fresh job folder under the save root), how its result is found and
// checked, and how an unfinished one is removed.
namespace qb {

// The file that marks a job folder that could not be removed; discovery skips such folders.
inline const QString INCOMPLETE_BACKUP_MARKER = QStringLiteral(".quillbrook-incomplete");

// The files a finished backup must hold, each larger than 0 bytes, in the order they are checked.
inline const QStringList REQUIRED_BACKUP_FILES = {
    QStringLiteral("Manifest.db"), QStringLiteral("Manifest.plist"), QStringLiteral("Info.plist")};

// Creates a new job folder named after `now` (YYYYMMDD-HHMMSS, then -01 to -99 when taken) directly in
// the save root (the given one, or the current one), after validating that root. It holds only the
// record of this process as its owner (workspace/owner_record.h).
QString new_backup_destination(const std::optional<QString>& save_root = std::nullopt,
                               const QDateTime& now = QDateTime::currentDateTime());

// The folder inside the destination that holds a complete backup: Manifest.db, Manifest.plist and
// Info.plist side by side, and a Status.plist saying the phone finished the snapshot (the tool writes
// the three files a moment before the phone's final status, and keeps them when a run breaks off).
// Absent when there is none.
std::optional<QString> find_completed_backup(const QString& destination);

// Whether the backup folder's Status.plist records a finished snapshot.
bool backup_snapshot_finished(const QString& folder);

// The size of one required file of a finished backup; throws Error "{name} is missing." or
// "{name} is empty.".
qint64 check_required_backup_file(const QString& folder, const QString& name);

// Removes an unfinished job folder (up to 8 attempts, 0.2 s apart) when it is a job folder directly
// in save_root; otherwise, or when it cannot be removed, marks it with INCOMPLETE_BACKUP_MARKER so that
// discovery ignores it. Writes what happened to the diagnostics log. Returns whether it is gone.
bool remove_incomplete_backup_destination(const QString& destination, const QString& save_root,
                                          const QString& reason,
                                          const std::optional<QString>& diagnostics_log);

// Removes the job folders directly in the save root (the given one, or the current one) that an
// earlier run marked with INCOMPLETE_BACKUP_MARKER, and those whose owner (a run that was killed, or
// crashed) no longer runs on this computer; one of those that cannot be removed is marked instead. A
// folder in which the phone had finished its backup stays, as an ordinary backup. A folder that cannot be
// removed is skipped. Returns how many went. Never fails.
int cleanup_quarantined_backup_destinations(const std::optional<QString>& save_root = std::nullopt);

} // namespace qb
