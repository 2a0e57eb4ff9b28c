#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Progress of a running backup, read from the end of the backup tool's log. Each poll reads at most a
// fixed tail of the log, however long the run has gone on.
namespace qb {

class BackupProcess;

struct BackupProgress {
    std::optional<int> percent; // overall progress 0 to 100, from the last progress line in the tail
    bool receiving = false;     // data is moving (the tool says receiving or sending, or shows a figure)
    bool waiting_for_passcode = false;
    bool encrypted = false;
    bool unencrypted = false;
    friend bool operator==(const BackupProgress&, const BackupProgress&) = default;
};

inline constexpr qint64 LOG_TAIL_BYTES = 131072;

// Tool output as text: UTF-16 when it starts with a byte-order mark or is mostly zero bytes (a
// wrapper that writes UTF-16), else UTF-8; undecodable bytes are replaced.
QString _decode_mobilebackup2_output(const QByteArray& bytes);

// The decoded last `limit` bytes of a log file (starting at an even offset, for UTF-16); empty when
// there is no log or it cannot be read.
QString read_log_tail(const QString& log_path, qint64 limit = LOG_TAIL_BYTES);
QString mobilebackup2_log_tail(const BackupProcess* process, qint64 limit = LOG_TAIL_BYTES);

// Progress from log text. Two overall forms count: the newest tools' "Backup [####....]  42%" block and
// the older tools' "[=====     ]  42% Finished" lines. The older tools' per-batch lines
// ("[====]  42% (1.0 MB/2.4 MB)") describe one batch of files, not the backup, and never count.
BackupProgress parse_backup_progress(const QString& text);

// The progress of a running backup (its log's tail); neutral when the log is missing or unreadable.
BackupProgress mobilebackup2_progress(const BackupProcess* process);

} // namespace qb
