/*
 * File-system helpers for the engine: path conversion between Qt and std::filesystem, AtomicFile
 * for write-then-rename replacement, a cancellable copy with a Linux kernel fast path, disk syncs
 * of files, folders and trees, bounded reads and tree removal. AtomicFile is used in this order:
 * construct, write or copy_from, optionally set_times and set_permissions, then commit. Destroying
 * it without a commit deletes its temporary file. Most failures throw an Error sentence built with
 * with_reason; the sync and remove helpers return false instead.
 */
#include "common/fs.h"

#include "common/cancel.h"
#include "common/error.h"
#include "common/failure_reason.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <system_error>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace qb {

std::filesystem::path fs_path(const QString& path) {
#ifdef Q_OS_WIN
    // Windows takes the UTF-16 name directly.
    return std::filesystem::path(path.toStdWString());
#else
    // encodeName gives the bytes the system stores for the name, so std::filesystem receives them
    // unchanged.
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

QString from_fs_path(const std::filesystem::path& path) {
#ifdef Q_OS_WIN
    return QDir::fromNativeSeparators(QString::fromStdWString(path.wstring()));
#else
    // native() holds those bytes, and decodeName reverses encodeName.
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
#endif
}

AtomicFile::AtomicFile(const QString& destination, Durability durability)
    : destination_(destination), durability_(durability) {
    // Opened as a new file (never an existing one, never through a link), so that it gets the default
    // permissions a new file gets here.
    for (int attempt = 0;; ++attempt) {
        // The suffix is a random 48-bit hexadecimal number, which gives names such as
        // report.json.part-a3f09c12be04.
        const QString suffix =
            QString::number(QRandomGenerator::global()->generate64() & 0xFFFFFFFFFFFFULL, 16);
        file_.setFileName(destination + QStringLiteral(".part-") + suffix);
        // NewOnly fails when the name already exists, so a collision simply draws another suffix.
        if (file_.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            break;
        }
        // Gives up after nine attempts, or at once when the open failed while the name was free,
        // which means the cause was something other than a collision.
        if (attempt == 8 || !QFileInfo::exists(file_.fileName())) {
            fail(file_.errorString());
        }
    }
    const QFileInfo existing(destination);
    // The permissions of a file being replaced are copied to the temporary file, so the rename
    // keeps them.
    if (existing.isFile()) {
        file_.setPermissions(existing.permissions());
    }
}

AtomicFile::~AtomicFile() {
    // Without a commit, the partial file is closed and deleted, and the destination stays as it
    // was.
    if (!committed_ && !file_.fileName().isEmpty()) {
        file_.close();
        QFile::remove(file_.fileName());
    }
}

void AtomicFile::fail(const QString& reason) {
    // Each failure names the destination, not the .part file, for example "Could not write
    // /tmp/a.json: No space left on device."
    throw Error(with_reason(QStringLiteral("Could not write %1").arg(QDir::toNativeSeparators(destination_)),
                            reason));
}

void AtomicFile::write(const char* data, qint64 size) {
    // write_all carries on after short writes, so a failure here is a real write error.
    if (!write_all(file_, QByteArrayView(data, size))) {
        fail(file_.errorString());
    }
}

void AtomicFile::copy_from(QFile& source) {
    // The Linux fast path applies only while the source is still at offset 0 and nothing has been
    // written yet.
    copy_file_data(source, file_, destination_);
}

void AtomicFile::set_times(const std::optional<QDateTime>& accessed,
                           const std::optional<QDateTime>& modified) {
    // Pending writes would move the modification time again.
    if (!file_.flush()) {
        fail(file_.errorString());
    }
    // An absent or invalid time leaves that time as the system set it.
    if (accessed && accessed->isValid()) {
        file_.setFileTime(*accessed, QFileDevice::FileAccessTime);
    }
    if (modified && modified->isValid()) {
        file_.setFileTime(*modified, QFileDevice::FileModificationTime);
    }
}

void AtomicFile::set_permissions(QFileDevice::Permissions permissions) {
    file_.setPermissions(permissions);
}

void AtomicFile::commit() {
    // The flush moves Qt's buffered bytes to the descriptor that fsync or _commit then acts on.
    if (!file_.flush()) {
        fail(file_.errorString());
    }
    // With Flushed durability the disk sync is skipped; the rename below still makes the switch in
    // one step.
    if (durability_ == Durability::Synced) {
#ifdef Q_OS_WIN
        const bool synced = ::_commit(file_.handle()) == 0;
#else
        const bool synced = ::fsync(file_.handle()) == 0;
#endif
        if (!synced) {
            // errno is read straight after the failed sync, before any other call can change it.
            fail(QString::fromLocal8Bit(std::strerror(errno)));
        }
    }
    file_.close();
    // Replaces an existing destination in one step (rename on POSIX, MoveFileEx on Windows).
    std::error_code error;
    std::filesystem::rename(fs_path(file_.fileName()), fs_path(destination_), error);
    if (error) {
        fail(QString::fromLocal8Bit(error.message()));
    }
    // committed_ is set only after the rename succeeds, so a failed commit still lets the
    // destructor delete the temporary file.
    committed_ = true;
}

qint64 copy_file_data(QFile& source, QFile& target, const QString& target_name) {
    // The lambda always throws; the verb chooses between "read" and "write" in the message.
    const auto failed = [](const QString& verb, const QString& name, const QString& reason) {
        throw Error(
            with_reason(QStringLiteral("Could not %1 %2").arg(verb, QDir::toNativeSeparators(name)), reason));
    };
#ifdef __linux__
    // Nothing has been read from the source or written to the target yet, so both descriptors sit where
    // the Qt objects think they do.
    const int in = source.handle();
    const int out = target.handle();
    // Any earlier read or write through Qt would leave its buffer out of step with the descriptor,
    // so in that case the copy goes through memory.
    if (in >= 0 && out >= 0 && source.pos() == 0 && target.pos() == 0) {
        // At most 64 MiB moves per call, so check_cancelled runs at least once for every 64 MiB
        // copied.
        constexpr size_t BLOCK = 64U << 20;
        qint64 copied = 0;
        for (;;) {
            check_cancelled();
            // Null offsets make the kernel advance both descriptors' own file positions.
            const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, BLOCK, 0);
            if (n > 0) {
                copied += n;
                continue;
            }
            // Zero means the end of the source has been reached.
            if (n == 0) {
                return copied;
            }
            const int error = errno;
            // A fallback is possible only before any byte has moved. After a partial copy, the
            // descriptors have already advanced, so the error is reported instead.
            if (copied == 0 &&
                (error == EXDEV || error == ENOSYS || error == EINVAL || error == EOPNOTSUPP)) {
                break; // this pair of file systems cannot: copy through memory below
            }
            const QString reason = QString::fromLocal8Bit(std::strerror(error));
            // Errors meaning the target is full or too big count as write failures; all other
            // errors are put down to the source.
            if (error == ENOSPC || error == EDQUOT || error == EFBIG) {
                failed(QStringLiteral("write"), target_name, reason);
            }
            failed(QStringLiteral("read"), source.fileName(), reason);
        }
    }
#endif
    // The portable path copies 1 MiB at a time through a buffer, checking for cancellation between
    // chunks.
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
        // Loops over short writes. A result of zero or less is a failure, which also stops the
        // loop from spinning forever.
        for (qint64 done = 0; done < got;) {
            const qint64 written = target.write(buffer.constData() + done, got - done);
            if (written <= 0) {
                failed(QStringLiteral("write"), target_name, target.errorString());
            }
            done += written;
        }
    }
}

void write_file_atomic(const QString& path, const QByteArray& data) {
    // Uses the default Synced durability, so the data is on disk before the rename.
    AtomicFile file(path);
    file.write(data);
    file.commit();
}

QString create_working_folder(const QString& parent, const QString& prefix) {
    // QTemporaryDir replaces XXXXXX with random characters and creates the folder only under a
    // name that is new.
    QTemporaryDir folder(parent + u'/' + prefix + QStringLiteral("XXXXXX"));
    if (!folder.isValid()) {
        throw Error(with_reason(
            QStringLiteral("Could not create a working folder in %1").arg(QDir::toNativeSeparators(parent)),
            folder.errorString()));
    }
    // Auto-removal is turned off so that the folder outlives the QTemporaryDir object; the caller
    // owns it from here.
    folder.setAutoRemove(false);
    return folder.path();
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

#ifndef Q_OS_WIN
namespace {

// Runs a sync call on a folder opened for it; false when it cannot be opened or the call fails.
bool sync_folder_with(const QString& folder, int (*sync)(int)) {
    // O_DIRECTORY makes the open fail on anything other than a folder, and O_CLOEXEC keeps the
    // descriptor out of child processes.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // The descriptor is closed whether or not the sync succeeded.
    const bool synced = sync(fd) == 0;
    ::close(fd);
    return synced;
}

} // namespace
#endif

bool sync_folder_entries(const QString& folder) {
#ifdef Q_OS_WIN
    Q_UNUSED(folder);
    return true; // NTFS writes a rename to its journal; there is no folder to flush
#else
    return sync_folder_with(folder, ::fsync);
#endif
}

bool sync_tree(const QString& folder) {
#ifdef Q_OS_LINUX
    // Everything written on that file system, metadata included, in one call: far cheaper than a
    // flush for each of a hundred thousand small files.
    return sync_folder_with(folder, ::syncfs);
#else
    bool synced = true;
    std::error_code error;
    std::filesystem::recursive_directory_iterator it(fs_path(folder), error);
    // increment(error) ends the walk at the first error instead of throwing, and the result is
    // then false.
    for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        const QString path = from_fs_path(it->path());
        if (it->is_directory()) {
            // The sync call comes before && synced, so every folder is still synced after an
            // earlier failure.
            synced = sync_folder_entries(path) && synced;
        } else if (it->is_regular_file()) {
            QFile file(path);
            // Opening for append truncates nothing and gives flush_to_disk a descriptor to sync. A
            // file that cannot be opened makes the result false.
            synced = file.open(QIODevice::ReadWrite | QIODevice::Append) && flush_to_disk(file) && synced;
        }
    }
    // The top folder's own entries are synced last, once the walk is finished.
    return !error && sync_folder_entries(folder) && synced;
#endif
}

void replace_file(const QString& from, const QString& to) {
    std::error_code error;
    // std::filesystem::rename replaces an existing target in one step, as AtomicFile::commit does.
    std::filesystem::rename(fs_path(from), fs_path(to), error);
    if (error) {
        throw Error(with_reason(QStringLiteral("Could not replace %1").arg(QDir::toNativeSeparators(to)),
                                QString::fromStdString(error.message())));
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

BoundedRead read_file_bounded(const QString& path, qint64 max_bytes) {
    BoundedRead result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.status = BoundedRead::Status::Unreadable;
        result.error = file.errorString();
        return result;
    }
    // The size is clamped at zero, so a negative size can never reach read.
    const qint64 size = std::max<qint64>(file.size(), 0);
    // The size is checked before anything is read, so an oversized file never causes an
    // allocation.
    if (size > max_bytes) {
        result.status = BoundedRead::Status::TooLarge;
        return result;
    }
    // Example: with a limit of 100 and a file listed as 100 bytes, up to 101 bytes are asked for.
    // If the file grew meanwhile, 101 bytes come back and the result is TooLarge.
    result.bytes = file.read(size + 1);
    if (file.error() != QFileDevice::NoError) {
        result.status = BoundedRead::Status::Unreadable;
        result.error = file.errorString();
        result.bytes.clear();
    } else if (result.bytes.size() > max_bytes) {
        result.status = BoundedRead::Status::TooLarge;
        result.bytes.clear();
    }
    return result;
}

bool remove_tree(const QString& path) {
    if (path.isEmpty()) {
        // An empty path counts as already removed.
        return true;
    }
    const QFileInfo info(path);
    // The link test comes first, because QFileInfo's other tests look through a link to its
    // target.
    if (info.isSymLink() || info.isFile()) {
        // A link is removed itself; what it points to is never followed.
        QFile::remove(path);
    } else {
        QDir(path).removeRecursively();
    }
    // A dangling link reports that it does not exist, so isSymLink is asked as well.
    return !QFileInfo::exists(path) && !QFileInfo(path).isSymLink();
}

} // namespace qb
