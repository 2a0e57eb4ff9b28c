#pragma once

#include "backup/discovery.h"
#include "common/error.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

// A minimal backup: a separate, verified copy of a completed backup beside it, holding only its root
// metadata, the Messages and Contacts databases and every message attachment. The source is only read.
namespace qb {

// Device paths kept exactly, and the folder below which every file is kept.
extern const QStringList EXACT_KEEP_PATHS;
inline const QString ATTACHMENT_PREFIX = QStringLiteral("Library/SMS/Attachments/");
// Files at the top of a backup that are copied when present, in this order.
extern const QStringList ROOT_METADATA;

// An encrypted backup compacted without its password.
class BackupPasswordRequired : public Error {
public:
    BackupPasswordRequired();
};

// One kept manifest row.
struct KeptRow {
    QString file_id;
    QString domain;
    QString relative_path;
    bool operator==(const KeptRow&) const = default;
};

struct CompactOptions {
    bool delete_source = false;    // refused: the source is never deleted or replaced
    bool prefer_hardlinks = false; // no effect: files are always copied
    bool measure_source_size = false;
    // Free bytes on the volume of a path; empty: free_space_bytes. Tests stand in a full disk here.
    std::function<qint64(const QString&)> free_space;
};

// What compact_backup made.
struct CompactResult {
    QString path; // the minimal backup folder
    BackupInfo info;
    qint64 retained_files = 0;
    qint64 selected_files = 0;
    qint64 missing_files = 0;
    qint64 retained_bytes = 0;
    qint64 package_bytes = 0; // kept stored files + root metadata + the marker as first written
    qint64 source_bytes = 0;  // 0 unless measured
    qint64 reclaimed_bytes = 0;
    bool encrypted = false;
    QString strategy = QStringLiteral("copy");
    qint64 hardlinked_files = 0;
    qint64 copied_files = 0;
    double elapsed_seconds = 0;
    bool source_deleted = false;
    QString cleanup_error;
};

// A duration as "5s", "1m 05s", "1h 02m 05s" (whole seconds, fractions dropped, never below 0).
QString _format_elapsed(double seconds);

// The kept manifest rows in the database's order: regular files at one of EXACT_KEEP_PATHS or below
// ATTACHMENT_PREFIX (ASCII case ignored), rows without a file identifier dropped. An encrypted backup
// needs its password (BackupPasswordRequired without one); a wrong one fails with the reader's sentence.
std::vector<KeptRow> _manifest_rows(const QString& backup_folder, const QString& password);

// Builds a minimal backup beside backup_folder and returns what it made. Status texts go to status on
// the calling thread; an exception thrown by status (a cancellation) ends the compaction like any failure,
// and so does check_cancelled() between files. Refuses before copying when the drive cannot hold the copy.
// The hidden work folder is created exclusively and carries an owner record: two compactions of one
// backup never share one, and the work folders of killed compactions beside it are removed at the start,
// never those of a compaction that still runs. Every failure removes the unfinished work folder and
// leaves the source untouched; throws qb::Error with one sentence.
CompactResult compact_backup(const QString& backup_folder, const QString& password = {},
                             const std::function<void(const QString&)>& status = {},
                             const CompactOptions& options = {});

} // namespace qb
