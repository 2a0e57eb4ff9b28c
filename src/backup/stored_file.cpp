#include "backup/stored_file.h"

#include "common/error.h"
#include "common/fs.h"
#include "platform/platform.h"

#include <QDir>
#include <QFileInfo>
#include <filesystem>
#include <system_error>

namespace qb {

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
    std::error_code error;
    const auto root = std::filesystem::canonical(fs_path(backup_path), error);
    const QString root_text = error ? QString() : from_fs_path(root);
    const auto resolved = std::filesystem::canonical(fs_path(stored_file), error);
    const QString resolved_text = error ? QString() : from_fs_path(resolved);
    const QString prefix = root_text.endsWith(QLatin1Char('/')) ? root_text : root_text + QLatin1Char('/');
    const Qt::CaseSensitivity cs = platform::path_case();
    if (root_text.isEmpty() || resolved_text.isEmpty() ||
        !(resolved_text.startsWith(prefix, cs) || resolved_text.compare(root_text, cs) == 0)) {
        throw Error(QStringLiteral("Backup file resolves outside the selected backup"),
                    ErrorKind::InvalidData);
    }
    if (!std::filesystem::is_regular_file(resolved, error) || error) {
        throw Error(QStringLiteral("Backup attachment candidate is not a regular file"),
                    ErrorKind::InvalidData);
    }
    return resolved_text;
}

void make_parent_folders(const QString& destination) {
    const QString parent = QFileInfo(destination).absolutePath();
    if (!QDir().mkpath(parent)) {
        throw Error(QStringLiteral("Could not create the folder %1.").arg(QDir::toNativeSeparators(parent)));
    }
}

} // namespace qb
