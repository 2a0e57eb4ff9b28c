#include "backup/stored_file.h"

#include "common/cancel.h"
#include "common/error.h"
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

std::optional<QString> backup_own_file(const QString& backup_path, const QString& name) {
    const QString path = backup_path + QLatin1Char('/') + name;
    if (!QFileInfo::exists(path)) {
        return std::nullopt;
    }
    std::error_code error;
    const auto root = std::filesystem::canonical(fs_path(backup_path), error);
    const QString root_text = error ? QString() : from_fs(root);
    const auto resolved = std::filesystem::canonical(fs_path(path), error);
    const QString resolved_text = error ? QString() : from_fs(resolved);
    if (resolved_text.isEmpty()) {
        return std::nullopt; // vanished meanwhile
    }
    const QString prefix = root_text.endsWith(QLatin1Char('/')) ? root_text : root_text + QLatin1Char('/');
    if (root_text.isEmpty() || !resolved_text.startsWith(prefix, platform::path_case())) {
        throw Error(
            QStringLiteral("%1 in the backup folder %2 is a link to a place outside the backup, so it "
                           "is not read. Choose the backup's own folder, or make a new backup.")
                .arg(name, QDir::toNativeSeparators(backup_path)),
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

qint64 copy_file_data(QFile& source, QFile& target, const QString& target_name) {
    const auto failed = [](const QString& verb, const QString& name, const QString& reason) {
        throw Error(QStringLiteral("Could not %1 %2: %3").arg(verb, QDir::toNativeSeparators(name), reason));
    };
#ifdef __linux__
    // Nothing has been read from the source or written to the target yet, so both descriptors sit where
    // the Qt objects think they do.
    const int in = source.handle();
    const int out = target.handle();
    if (in >= 0 && out >= 0 && source.pos() == 0 && target.pos() == 0) {
        constexpr size_t BLOCK = 64U << 20;
        qint64 copied = 0;
        for (;;) {
            check_cancelled();
            const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, BLOCK, 0);
            if (n > 0) {
                copied += n;
                continue;
            }
            if (n == 0) {
                return copied;
            }
            const int error = errno;
            if (copied == 0 &&
                (error == EXDEV || error == ENOSYS || error == EINVAL || error == EOPNOTSUPP)) {
                break; // this pair of file systems cannot: copy through memory below
            }
            const QString reason = QString::fromLocal8Bit(std::strerror(error));
            if (error == ENOSPC || error == EDQUOT || error == EFBIG) {
                failed(QStringLiteral("write"), target_name, reason);
            }
            failed(QStringLiteral("read"), source.fileName(), reason);
        }
    }
#endif
    constexpr qint64 CHUNK = 1024 * 1024;
    QByteArray buffer(static_cast<qsizetype>(CHUNK), Qt::Uninitialized);
    qint64 copied = 0;
    for (;;) {
        check_cancelled();
        const qint64 got = source.read(buffer.data(), CHUNK);
        if (got < 0) {
            failed(QStringLiteral("read"), source.fileName(), source.errorString());
        }
        if (got == 0) {
            return copied;
        }
        copied += got;
        for (qint64 done = 0; done < got;) {
            const qint64 written = target.write(buffer.constData() + done, got - done);
            if (written <= 0) {
                failed(QStringLiteral("write"), target_name, target.errorString());
            }
            done += written;
        }
    }
}

FileTimes file_times(QFile& file) {
#ifdef __linux__
    struct stat info {};
    if (file.handle() >= 0 && ::fstat(file.handle(), &info) == 0) {
        const auto ns = [](const timespec& t) {
            return static_cast<qint64>(t.tv_sec) * 1000000000 + t.tv_nsec;
        };
        return {ns(info.st_atim), ns(info.st_mtim)};
    }
#endif
    const auto ns = [](const QDateTime& t) {
        return t.isValid() ? std::optional<qint64>(t.toMSecsSinceEpoch() * 1000000) : std::nullopt;
    };
    return {ns(file.fileTime(QFileDevice::FileAccessTime)),
            ns(file.fileTime(QFileDevice::FileModificationTime))};
}

void set_file_times(QFile& file, const FileTimes& times) {
#ifdef __linux__
    if (file.handle() >= 0) {
        const auto spec = [](const std::optional<qint64>& ns) {
            return ns ? timespec{static_cast<time_t>(*ns / 1000000000), static_cast<long>(*ns % 1000000000)}
                      : timespec{0, UTIME_OMIT};
        };
        const timespec both[2] = {spec(times.accessed_ns), spec(times.modified_ns)};
        ::futimens(file.handle(), both);
        return;
    }
#endif
    if (times.accessed_ns) {
        file.setFileTime(QDateTime::fromMSecsSinceEpoch(*times.accessed_ns / 1000000, QTimeZone::utc()),
                         QFileDevice::FileAccessTime);
    }
    if (times.modified_ns) {
        file.setFileTime(QDateTime::fromMSecsSinceEpoch(*times.modified_ns / 1000000, QTimeZone::utc()),
                         QFileDevice::FileModificationTime);
    }
}

OutputFile::OutputFile(const QString& destination)
    : destination_(destination),
      file_(std::make_unique<QTemporaryFile>(destination + QStringLiteral(".part-XXXXXX"))) {
    // The temporary name is removed again unless commit() moves it into place.
    file_->setAutoRemove(true);
    if (!file_->open()) {
        fail();
    }
}

OutputFile::~OutputFile() = default;

void OutputFile::fail() {
    const QString reason = file_->errorString();
    file_->close();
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

void OutputFile::copy_from(QFile& source) {
    try {
        copy_file_data(source, *file_, destination_);
    } catch (...) {
        file_->close();
        throw;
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
    if (!file_->flush()) {
        fail();
    }
    const QString written = file_->fileName();
    file_->close();
    // Replaces an existing destination in one step (rename on POSIX, MoveFileEx on Windows).
    std::error_code error;
    std::filesystem::rename(fs_path(written), fs_path(destination_), error);
    if (error) {
        throw Error(
            QStringLiteral("Could not write %1: %2")
                .arg(QDir::toNativeSeparators(destination_), QString::fromLocal8Bit(error.message())));
    }
    file_->setAutoRemove(false);
}

} // namespace qb
