/*
 * Finds a backup's files on disk, keeps them inside the backup folder, and carries file times from
 * one file to another. A stored file is looked for first in the two-level layout and then in the
 * flat one. confine_stored_file and backup_own_file resolve links with std::filesystem::canonical.
 * They then compare the result with the resolved backup folder, using the platform's rule for
 * case. File times use fstat and futimens on Linux, for nanoseconds, and Qt's millisecond times
 * elsewhere.
 */
#include "backup/stored_file.h"

#include "common/error.h"
#include "common/fs.h"
#include "platform/platform.h"

#include <QDir>
#include <QFileInfo>
#include <QTimeZone>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef __linux__
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qb {
namespace {

// A path with every link followed, as text; empty when it cannot be resolved.
QString canonical_text(const QString& path) {
    std::error_code error;
    const auto resolved = std::filesystem::canonical(fs_path(path), error);
    // Resolution needs the path to exist, so a missing file or a dangling link gives empty text,
    // which callers treat as failure.
    return error ? QString() : from_fs_path(resolved);
}

// Whether a resolved path lies below a resolved folder.
bool lies_inside(const QString& root, const QString& resolved) {
    // The added slash keeps "/x/backup2" from counting as inside "/x/backup".
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return resolved.startsWith(prefix, platform::path_case());
}

} // namespace

bool is_file_id(const QString& file_id) {
    if (file_id.size() != 40) {
        return false;
    }
    for (const QChar c : file_id) {
        const char16_t u = c.unicode();
        // Capitals are accepted as well as lower case.
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F'))) {
            return false;
        }
    }
    return true;
}

std::optional<QString> find_stored_file(const QString& backup_path, const QString& file_id) {
    const QString two_level = backup_path + QLatin1Char('/') + file_id.left(2) + QLatin1Char('/') + file_id;
    if (QFileInfo::exists(two_level)) {
        return two_level;
    }
    const QString flat = backup_path + QLatin1Char('/') + file_id;
    if (QFileInfo::exists(flat)) {
        return flat;
    }
    return std::nullopt;
}

QString confine_stored_file(const QString& backup_path, const QString& stored_file) {
    const QString root = canonical_text(backup_path);
    const QString resolved = canonical_text(stored_file);
    if (root.isEmpty() || resolved.isEmpty() ||
        !(lies_inside(root, resolved) || resolved.compare(root, platform::path_case()) == 0)) {
        throw Error(QStringLiteral("Backup file resolves outside the selected backup"),
                    ErrorKind::InvalidData);
    }
    std::error_code error;
    // A failed check is refused like a non-regular file.
    if (!std::filesystem::is_regular_file(fs_path(resolved), error) || error) {
        throw Error(QStringLiteral("Backup attachment candidate is not a regular file"),
                    ErrorKind::InvalidData);
    }
    return resolved;
}

std::optional<QString> backup_own_file(const QString& backup_path, const QString& name) {
    const QString path = backup_path + QLatin1Char('/') + name;
    if (!QFileInfo::exists(path)) {
        return std::nullopt;
    }
    const QString root = canonical_text(backup_path);
    const QString resolved = canonical_text(path);
    if (resolved.isEmpty()) {
        // Returning absent covers a file removed between the check above and its resolution.
        return std::nullopt; // vanished meanwhile
    }
    // An unresolvable backup folder is refused like an escaping link.
    if (root.isEmpty() || !lies_inside(root, resolved)) {
        throw Error(
            QStringLiteral("%1 in the backup folder %2 is a link to a place outside the backup, so it "
                           "is not read. Choose the backup's own folder, or make a new backup.")
                .arg(name, QDir::toNativeSeparators(backup_path)),
            ErrorKind::InvalidData);
    }
    return resolved;
}

void make_parent_folders(const QString& destination) {
    const QString parent = QFileInfo(destination).absolutePath();
    if (!QDir().mkpath(parent)) {
        throw Error(QStringLiteral("Could not create the folder %1.").arg(QDir::toNativeSeparators(parent)));
    }
}

FileTimes file_times(QFile& file) {
#ifdef __linux__
    struct stat info {};
    // handle() is -1 for a file that is not open, which falls through to Qt's times.
    if (file.handle() >= 0 && ::fstat(file.handle(), &info) == 0) {
        const auto ns = [](const timespec& t) {
            // For example, 2 s and 5 ns give 2000000005.
            return static_cast<qint64>(t.tv_sec) * 1000000000 + t.tv_nsec;
        };
        return {ns(info.st_atim), ns(info.st_mtim)};
    }
#endif
    const auto ns = [](const QDateTime& t) {
        // Milliseconds times 1,000,000, so the last six digits are always zero.
        return t.isValid() ? std::optional<qint64>(t.toMSecsSinceEpoch() * 1000000) : std::nullopt;
    };
    return {ns(file.fileTime(QFileDevice::FileAccessTime)),
            ns(file.fileTime(QFileDevice::FileModificationTime))};
}

void set_file_times(QFile& file, const FileTimes& times) {
#ifdef __linux__
    if (file.handle() >= 0) {
        const auto spec = [](const std::optional<qint64>& ns) {
            // UTIME_OMIT leaves an absent time unchanged. For example, 1500000000123 ns gives
            // {1500, 123}.
            return ns ? timespec{static_cast<time_t>(*ns / 1000000000), static_cast<long>(*ns % 1000000000)}
                      : timespec{0, UTIME_OMIT};
        };
        const timespec both[2] = {spec(times.accessed_ns), spec(times.modified_ns)};
        ::futimens(file.handle(), both);
        // Returns even when futimens fails, so the Qt path is not tried on Linux for an open file.
        return;
    }
#endif
    if (times.accessed_ns) {
        // Dividing to milliseconds drops any nanoseconds below that.
        file.setFileTime(QDateTime::fromMSecsSinceEpoch(*times.accessed_ns / 1000000, QTimeZone::utc()),
                         QFileDevice::FileAccessTime);
    }
    if (times.modified_ns) {
        file.setFileTime(QDateTime::fromMSecsSinceEpoch(*times.modified_ns / 1000000, QTimeZone::utc()),
                         QFileDevice::FileModificationTime);
    }
}

} // namespace qb
