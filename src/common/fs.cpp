#include "common/fs.h"

#include "common/error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <filesystem>
#include <system_error>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace qb {

void write_file_atomic(const QString& path, const QByteArray& data) {
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly)) {
        throw Error(
            QStringLiteral("Could not write %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    }
    if (!write_all(file, data) || !file.commit()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw Error(QStringLiteral("Could not write %1: %2").arg(QDir::toNativeSeparators(path), reason));
    }
}

bool flush_to_disk(QFile& file) {
    if (!file.flush()) {
        return false;
    }
#ifndef _WIN32
    ::fsync(file.handle());
#endif
    return true;
}

void replace_file(const QString& from, const QString& to) {
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(from.toStdU16String()),
                            std::filesystem::path(to.toStdU16String()), error);
    if (error) {
        throw Error(QStringLiteral("Could not replace %1: %2")
                        .arg(QDir::toNativeSeparators(to), QString::fromStdString(error.message())));
    }
}

bool write_all(QIODevice& device, QByteArrayView bytes) {
    const char* data = bytes.data();
    qint64 left = bytes.size();
    while (left > 0) {
        const qint64 written = device.write(data, left);
        if (written <= 0) {
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

bool remove_tree(const QString& path) {
    if (path.isEmpty()) {
        return true;
    }
    const QFileInfo info(path);
    if (info.isSymLink() || info.isFile()) {
        // A link is removed itself; what it points to is never followed.
        QFile::remove(path);
    } else {
        QDir(path).removeRecursively();
    }
    return !QFileInfo::exists(path) && !QFileInfo(path).isSymLink();
}

} // namespace qb
