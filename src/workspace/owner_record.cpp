/*
 * Writes a small key=value record into a folder naming the process and computer filling it, and
 * later classifies the folder from that record. write_owner_record replaces the file whole with
 * pid, host name and purpose lines. folder_owner reads at most 4096 bytes back and compares the
 * host with this computer's before asking whether the process id still runs, so a record from
 * another machine is never judged by local process ids.
 */
#include "workspace/owner_record.h"

#include "common/error.h"
#include "common/fs.h"
#include "common/text.h"
#include "platform/platform.h"
#include "workspace/workspace.h"

#include <QDir>
#include <QSysInfo>
#include <limits>

namespace qb {
namespace {

constexpr qint64 MAX_RECORD_BYTES = 4096;

QString this_host() {
    return QSysInfo::machineHostName();
}

} // namespace

void write_owner_record(const QString& folder, const QString& purpose) {
    const QString text = QStringLiteral("pid=%1\nhost=%2\npurpose=%3\n")
                             .arg(QString::number(platform::current_pid()), this_host(), purpose);
    write_file_atomic(QDir(folder).filePath(OWNER_RECORD_NAME), text.toUtf8());
}

FolderOwner folder_owner(const QString& folder) {
    const BoundedRead read = read_file_bounded(QDir(folder).filePath(OWNER_RECORD_NAME), MAX_RECORD_BYTES);
    if (!read.ok()) {
        return FolderOwner::Unrecorded;
    }
    std::optional<qint64> pid;
    std::optional<QString> host;
    // A repeated key keeps its last value, and purpose and unknown lines are skipped; a pid text
    // that parse_whole_number cannot read leaves pid empty, so the folder counts as Unrecorded.
    for (const QString& line : QString::fromUtf8(read.bytes).split(u'\n')) {
        if (line.startsWith(QLatin1String("pid="))) {
            pid = parse_whole_number(line.mid(4));
        } else if (line.startsWith(QLatin1String("host="))) {
            host = line.mid(5);
        }
    }
    if (!pid || !host) {
        return FolderOwner::Unrecorded;
    }
    if (*host != this_host()) {
        return FolderOwner::Elsewhere;
    }
    // An id too large to hold cannot belong to a live process.
    if (*pid < std::numeric_limits<qint64>::max() && _pid_running(*pid)) {
        return FolderOwner::Running;
    }
    return FolderOwner::Gone;
}

} // namespace qb
