#include "backup/stored_file.h"

#include "common/error.h"
#include "platform/platform.h"

#include <QDir>
#include <QFileInfo>
#include <filesystem>
#include <system_error>

namespace qb {
namespace {

std::filesystem::path fs_path(const QString& path) {
    return std::filesystem::path(path.toStdU16String());
}

QString from_fs(const std::filesystem::path& path) {
    return QString::fromStdU16String(path.generic_u16string());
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
    std::error_code error;
    const auto root = std::filesystem::canonical(fs_path(backup_path), error);
    const QString root_text = error ? QString() : from_fs(root);
    const auto resolved = std::filesystem::canonical(fs_path(stored_file), error);
    const QString resolved_text = error ? QString() : from_fs(resolved);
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

OutputFile::OutputFile(const QString& destination)
    : destination_(destination), file_(std::make_unique<QSaveFile>(destination)) {
    // Never fall back to writing the destination in place: a failure must not leave half a file there.
    file_->setDirectWriteFallback(false);
    if (!file_->open(QIODevice::WriteOnly)) {
        fail();
    }
}

OutputFile::~OutputFile() {
    if (file_ && file_->isOpen()) {
        file_->cancelWriting();
    }
}

void OutputFile::fail() {
    const QString reason = file_->errorString();
    if (file_->isOpen()) {
        file_->cancelWriting();
    }
    throw Error(QStringLiteral("Could not write %1: %2").arg(QDir::toNativeSeparators(destination_), reason));
}

void OutputFile::write(const char* data, qint64 size) {
    while (size > 0) {
        const qint64 written = file_->write(data, size);
        if (written <= 0) {
            fail();
        }
        data += written;
        size -= written;
    }
}

void OutputFile::set_times(const std::optional<QDateTime>& accessed,
                           const std::optional<QDateTime>& modified) {
    // Pending writes would move the modification time again.
    if (!file_->flush()) {
        fail();
    }
    if (accessed && accessed->isValid()) {
        file_->setFileTime(*accessed, QFileDevice::FileAccessTime);
    }
    if (modified && modified->isValid()) {
        file_->setFileTime(*modified, QFileDevice::FileModificationTime);
    }
}

void OutputFile::set_permissions(QFileDevice::Permissions permissions) {
    file_->setPermissions(permissions);
}

void OutputFile::commit() {
    if (!file_->commit()) {
        const QString reason = file_->errorString();
        throw Error(
            QStringLiteral("Could not write %1: %2").arg(QDir::toNativeSeparators(destination_), reason));
    }
}

} // namespace qb
