#include "direct_backup/backup_destination.h"

#include "common/error.h"
#include "common/fs.h"
#include "common/plist.h"
#include "direct_backup/runtime_folders.h"
#include "workspace/owner_record.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <deque>
#include <filesystem>
#include <system_error>

namespace qb {
namespace {

// The tool writes DEST/<device>/...; a backup found deeper than this is not one it wrote.
constexpr int MAX_SEARCH_DEPTH = 6;

bool all_digits(const QString& text) {
    return !text.isEmpty() &&
           std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

QString canonical_or_clean(const QString& path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QFileInfo(path).absoluteFilePath()) : canonical;
}

void mark_incomplete(const QString& destination) {
    try {
        QDir().mkpath(destination);
        QFile marker(QDir(destination).filePath(INCOMPLETE_BACKUP_MARKER));
        if (marker.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            marker.write("Incomplete Quillbrook backup - ignored by discovery.\n");
        }
    } catch (const std::exception&) {
        // Reported as not removed either way.
    }
}

// Records this process as the one filling the new job folder, so that a later run can tell the folder
// of a killed run from the live one of another run.
void claim_destination(const QString& path) {
    try {
        write_owner_record(path, QStringLiteral("iphone-backup"));
    } catch (const Error& error) {
        QDir().rmdir(path);
        throw Error(QStringLiteral("Could not create the backup folder %1: %2")
                        .arg(QDir::toNativeSeparators(path), error.message()));
    }
}

// What the start-up clean-up does with one job folder directly in the save root: true when it removed
// the folder. Folders set aside earlier go; so do those of a run that was killed or crashed (its owner
// no longer runs), unless the phone had finished the backup in it, which is then kept as any backup.
bool sweep_job_folder(const QString& folder) {
    if (QFileInfo(folder + QLatin1Char('/') + INCOMPLETE_BACKUP_MARKER).isFile()) {
        return remove_tree(folder);
    }
    if (folder_owner(folder) != FolderOwner::Gone) {
        return false; // not ours to judge: a live run, another computer's, or a folder from elsewhere
    }
    if (find_completed_backup(folder)) {
        QFile::remove(folder + QLatin1Char('/') + OWNER_RECORD_NAME);
        return false;
    }
    if (remove_tree(folder)) {
        return true;
    }
    mark_incomplete(folder);
    return false;
}

} // namespace

QString new_backup_destination(const std::optional<QString>& save_root, const QDateTime& now) {
    const QString root = validate_backup_root(save_root.value_or(backup_root()), true);
    const QString stamp = now.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int counter = 0; counter < 100; ++counter) {
        const QString name =
            counter == 0 ? stamp : QStringLiteral("%1-%2").arg(stamp).arg(counter, 2, 10, QLatin1Char('0'));
        const QString path = QDir(root).filePath(name);
        std::error_code error;
        if (std::filesystem::create_directory(std::filesystem::path(path.toStdU16String()), error)) {
            claim_destination(path);
            return path;
        }
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
            continue; // taken: the next counter
        }
        throw Error(QStringLiteral("Could not create the backup folder %1: %2.")
                        .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(error.message())));
    }
    throw Error(
        QStringLiteral("Could not create a unique backup destination. Choose another backup save location "
                       "and try again."));
}

bool backup_snapshot_finished(const QString& folder) {
    const QVariantMap status =
        read_plist_dict(QDir(folder).filePath(QStringLiteral("Status.plist")), 1024 * 1024);
    return status.value(QStringLiteral("SnapshotState")).toString() == QLatin1String("finished");
}

std::optional<QString> find_completed_backup(const QString& destination) {
    if (destination.isEmpty() || !QFileInfo(destination).isDir()) {
        return std::nullopt;
    }
    std::deque<std::pair<QString, int>> pending{{destination, 0}};
    while (!pending.empty()) {
        const auto [folder, depth] = pending.front();
        pending.pop_front();
        const QDir dir(folder);
        if (QFileInfo(dir.filePath(QStringLiteral("Manifest.db"))).exists()) {
            if (QFileInfo::exists(dir.filePath(QStringLiteral("Manifest.plist"))) &&
                QFileInfo::exists(dir.filePath(QStringLiteral("Info.plist"))) &&
                backup_snapshot_finished(folder)) {
                return folder;
            }
        }
        if (depth >= MAX_SEARCH_DEPTH) {
            continue;
        }
        // Links are not followed: the search stays inside the destination.
        const QStringList children =
            dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
        for (const QString& child : children) {
            pending.emplace_back(dir.filePath(child), depth + 1);
        }
    }
    return std::nullopt;
}

qint64 check_required_backup_file(const QString& folder, const QString& name) {
    const QFileInfo file(QDir(folder).filePath(name));
    if (!file.exists()) {
        throw Error(QStringLiteral("%1 is missing.").arg(name));
    }
    if (!file.isFile() || file.size() <= 0) {
        throw Error(QStringLiteral("%1 is empty.").arg(name));
    }
    return file.size();
}

bool remove_incomplete_backup_destination(const QString& destination, const QString& save_root,
                                          const QString& reason,
                                          const std::optional<QString>& diagnostics_log) {
    if (destination.isEmpty()) {
        return true;
    }
    QString failure;
    try {
        const QString root = canonical_or_clean(validate_backup_root(save_root, true));
        const QString parent = canonical_or_clean(QFileInfo(QDir::cleanPath(destination)).path());
        QString digits = QFileInfo(QDir::cleanPath(destination)).fileName();
        digits.remove(QLatin1Char('-'));
        if (parent != root || !all_digits(digits)) {
            throw Error(
                QStringLiteral("Incomplete backup path did not match the Quillbrook job-folder pattern."));
        }
        for (int attempt = 1; attempt <= 8; ++attempt) {
            if (remove_tree(destination)) {
                append_diagnostic(diagnostics_log, QStringLiteral("Incomplete backup destination removed"),
                                  {{QStringLiteral("reason"), reason},
                                   {QStringLiteral("destination"), diagnostic_path(destination)},
                                   {QStringLiteral("attempt"), attempt}});
                return true;
            }
            if (attempt < 8) {
                QThread::msleep(200);
            }
        }
        failure = QStringLiteral("Incomplete backup folder remained after cleanup retries.");
    } catch (const std::exception& error) {
        failure = error_message(error);
    }
    append_diagnostic(diagnostics_log, QStringLiteral("Incomplete backup cleanup failed"),
                      {{QStringLiteral("reason"), reason},
                       {QStringLiteral("destination"), diagnostic_path(destination)},
                       {QStringLiteral("error"), failure}});
    mark_incomplete(destination);
    return false;
}

} // namespace qb

namespace qb {

int cleanup_quarantined_backup_destinations(const std::optional<QString>& save_root) {
    int removed = 0;
    try {
        const QString root =
            canonical_or_clean(validate_backup_root(save_root.value_or(backup_root()), true));
        const QStringList names = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
        for (const QString& name : names) {
            QString digits = name;
            digits.remove(QLatin1Char('-'));
            const QString folder = root + QLatin1Char('/') + name;
            // Only job folders this program made: a folder that merely looks like one stays.
            if (!all_digits(digits) || QFileInfo(folder).isSymLink()) {
                continue;
            }
            if (sweep_job_folder(folder)) {
                ++removed;
            }
        }
    } catch (const std::exception&) {
    }
    return removed;
}

} // namespace qb
