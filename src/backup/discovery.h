#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <optional>
#include <vector>

namespace qb {

// Which file index a backup keeps: Manifest.db (iOS 10 and later) or Manifest.mbdb (iOS 4 to 9).
enum class BackupFormat { ManifestDb, Mbdb };

// One backup folder as the backup list shows it.
struct BackupInfo {
    QString path; // the folder holding Manifest.db, as found or given (not resolved)
    QString device_name;
    QString product_type;
    QString ios_version;
    QString serial;
    QString last_backup; // local time, "yyyy-MM-dd hh:mm AP" form, or empty
    bool encrypted = false;
    BackupFormat format = BackupFormat::ManifestDb;
};

// A folder holding this file is an unfinished backup: discovery lists neither it nor the folders in it.
inline const QString INCOMPLETE_MARKER = QStringLiteral(".quillbrook-incomplete");

// The description of a backup folder, or absent when the folder lacks Manifest.plist or has neither
// Manifest.db nor Manifest.mbdb.
std::optional<BackupInfo> inspect_backup(const QString& path);

// The index a folder holds: Manifest.db when it is there (a backup upgraded to iOS 10 may keep its old
// Manifest.mbdb beside it), else Manifest.mbdb; absent with neither. Only presence is checked.
std::optional<BackupFormat> detect_backup_format(const QString& path);
// "manifest_db" or "mbdb", as machine-readable output names them.
QString backup_format_name(BackupFormat format);
// "iOS 17.4", or for a backup in the older format "iOS 9.3.6 (older backup format)"; "Unknown" stands
// for a missing version.
QString backup_version_text(const BackupInfo& info);

// "IsEncrypted" of the folder's Manifest.plist; false when the key, the file or a readable plist is missing.
bool detect_backup_encryption(const QString& path);

// The same telling a damaged file apart: false without the key, absent when Manifest.plist is missing,
// cannot be read as a property-list dictionary, or is a link leading out of the folder. Discovery, like
// every other reader of the backup's property lists, never follows such a link.
std::optional<bool> read_backup_encryption(const QString& path);

// The folders searched for backups, in order, without repeats: the usual places, then the given save
// roots (the folder new backups go to, which the caller knows).
QStringList default_backup_roots(const QStringList& save_roots = {});

// Every backup found at most two levels below the roots (default_backup_roots() when roots is absent),
// newest first; never fails. status_cb receives "Checking {root}" per root.
std::vector<BackupInfo> scan_backups(const std::function<void(const QString&)>& status_cb = {},
                                     const std::optional<QStringList>& roots = std::nullopt);

// Display form of a backup date: a date-time (UTC when it carries no zone) in local time as
// "%Y-%m-%d %I:%M %p"; anything else as its text.
QString _fmt_dt(const QVariant& value);

// An Apple message timestamp (seconds, or nanoseconds above 10^11 in magnitude, since 2001-01-01 UTC)
// as a local date-time carrying its offset; absent for bad input or a moment outside years 1 to 9999.
// A whole number, a numeric text, or a real number (cut toward zero) is accepted; 0 is the epoch itself.
// QDateTime keeps milliseconds: the sub-millisecond rest is cut off, so every field down to the second
// is exact.
std::optional<QDateTime> apple_time_to_datetime(const QVariant& value);

// The same moment as microseconds since 1970-01-01 UTC, for callers that need the full precision of a
// nanosecond timestamp (rounded to the nearest microsecond, halfway to even).
std::optional<qint64> apple_time_to_unix_usecs(const QVariant& value);

} // namespace qb
