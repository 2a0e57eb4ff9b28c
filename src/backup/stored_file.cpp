#include "backup/stored_file.h"

#include "common/error.h"
#include "common/fs.h"
#include "platform/platform.h"

#include <QDir>
#include <QFileInfo>
#include <filesystem>
#include <system_error>

namespace qb {
namespace {

// A path with every link followed, as text; empty when it cannot be resolved.
QString canonical_text(const QString& path) {
    std::error_code error;
    const auto resolved = std::filesystem::canonical(fs_path(path), error);
    return error ? QString() : from_fs_path(resolved);
}

// Whether a resolved path lies below a resolved folder.
bool lies_inside(const QString& root, const QString& resolved) {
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
        return std::nullopt; // vanished meanwhile
    }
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

} // namespace qb
