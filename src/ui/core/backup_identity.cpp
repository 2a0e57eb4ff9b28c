/*
 * Turns a backup folder path into the text that identifies it, compares path texts as the platform
 * compares paths, and adds up the bytes a backup folder holds. _backup_identity unwraps an
 * optional record and passes its path to _backup_path_identity. The byte count walks the whole
 * tree below the folder.
 */
#include "ui/core/backup_identity.h"

#include "common/cancel.h"
#include "common/error.h"
#include "platform/platform.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <algorithm>

namespace qb {

QString _backup_path_identity(const QString& path) {
    const QString expanded = platform::expand_user(path);
    // canonicalFilePath gives an empty string for a path that does not exist, so a missing folder
    // falls back to its expanded text.
    QString identity = QFileInfo(QDir::cleanPath(QDir(expanded).absolutePath())).canonicalFilePath();
    if (identity.isEmpty()) {
        identity = expanded;
    }
    return platform::path_case() == Qt::CaseInsensitive ? identity.toCaseFolded() : identity;
}

std::optional<QString> _backup_identity(const std::optional<BackupInfo>& info) {
    if (!info) {
        return std::nullopt;
    }
    return _backup_path_identity(info->path);
}

bool _same_path_text(const QString& a, const QString& b) {
    return a.compare(b, platform::path_case()) == 0;
}

qint64 _backup_folder_bytes(const QString& folder) {
    const QFileInfo top(folder);
    if (!top.isDir()) {
        throw Error(QStringLiteral("The backup folder is not available."), ErrorKind::NotFound);
    }
    qint64 total = 0;
    int seen = 0;
    // NoSymLinks: a link (to a file or a folder) may point anywhere; only what the folder holds counts.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        // Cancellation is checked only on every 512th entry, which keeps the walk cheap while
        // still letting a large tree be stopped.
        if (++seen % 512 == 0) {
            check_cancelled();
        }
        const QFileInfo file = it.fileInfo();
        if (file.isFile() && !file.isSymLink()) {
            // A negative size is counted as zero.
            total += std::max<qint64>(0, file.size());
        }
    }
    return total;
}

} // namespace qb
