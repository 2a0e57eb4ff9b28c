#include "minimal_backup/payload_files.h"

#include "backup/stored_file.h"
#include "common/error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <filesystem>
#include <system_error>

namespace qb {
namespace {

QString stored_path(const QString& root, const QString& file_id, bool two_level) {
    return two_level ? root + QLatin1Char('/') + file_id.left(2) + QLatin1Char('/') + file_id
                     : root + QLatin1Char('/') + file_id;
}

} // namespace

std::optional<QString> _payload_source(const QString& backup_root, const QString& file_id) {
    // Checked before the identifier comes near a path: "../x" or "ab/../../x" never names a file here.
    if (!is_file_id(file_id)) {
        return std::nullopt;
    }
    for (const bool two_level : {true, false}) {
        const QString candidate = stored_path(backup_root, file_id, two_level);
        if (!QFileInfo::exists(candidate)) {
            continue;
        }
        try {
            return confine_stored_file(backup_root, candidate);
        } catch (const Error&) {
            // A folder, or a link out of the backup: not a stored file. The flat location may still be.
        }
    }
    return std::nullopt;
}

qint64 _tree_size(const QString& folder) {
    namespace fs = std::filesystem;
    qint64 total = 0;
    std::error_code error;
    fs::recursive_directory_iterator it(fs::path(folder.toStdU16String()),
                                        fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::error_code entry_error;
        if (it->is_regular_file(entry_error) && !it->is_symlink(entry_error)) {
            const auto size = it->file_size(entry_error);
            if (!entry_error) {
                total += static_cast<qint64>(size);
            }
        }
    }
    return total;
}

qint64 _place_file(const QString& source, const QString& destination) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        throw Error(
            QStringLiteral("Could not read %1: %2").arg(QDir::toNativeSeparators(source), in.errorString()));
    }
    const QDateTime accessed = in.fileTime(QFileDevice::FileAccessTime);
    const QDateTime modified = in.fileTime(QFileDevice::FileModificationTime);
    make_parent_folders(destination);
    QFile out(destination);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw Error(QStringLiteral("Could not write %1: %2")
                        .arg(QDir::toNativeSeparators(destination), out.errorString()));
    }
    copy_file_data(in, out, destination);
    // Pending writes would move the modification time again.
    if (!out.flush()) {
        throw Error(QStringLiteral("Could not write %1: %2")
                        .arg(QDir::toNativeSeparators(destination), out.errorString()));
    }
    if (accessed.isValid()) {
        out.setFileTime(accessed, QFileDevice::FileAccessTime);
    }
    if (modified.isValid()) {
        out.setFileTime(modified, QFileDevice::FileModificationTime);
    }
    const qint64 size = out.size();
    out.close();
    if (out.error() != QFileDevice::NoError) {
        throw Error(QStringLiteral("Could not write %1: %2")
                        .arg(QDir::toNativeSeparators(destination), out.errorString()));
    }
    return size;
}

qint64 _place_payload(const QString& source_root, const QString& target_root, const QString& file_id) {
    const auto source = _payload_source(source_root, file_id);
    if (!source) {
        return 0;
    }
    return _place_file(*source, stored_path(target_root, file_id, true));
}

} // namespace qb
