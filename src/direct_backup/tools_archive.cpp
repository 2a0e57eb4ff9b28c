/*
 * Unpacks a ZIP archive with libzip in two passes. The first pass reads every entry's name, size,
 * time and encryption flag into a list, and fails before anything is written if a name leaves the
 * folder, an entry is encrypted, or the entry count or the announced total size passes the limits.
 * The second pass copies each listed entry into the folder in 64 KiB reads and holds the real data
 * to the announced sizes. The archive and each entry are closed through unique_ptr deleters on
 * every path, throws included.
 */
#include "direct_backup/tools_archive.h"

#include "common/error.h"
#include "direct_backup/archive_entry.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <memory>
#include <vector>
#include <zip.h>

namespace qb {
namespace {

const QString UNSAFE_ENTRY = QStringLiteral("Unsafe path found in backup-tools archive.");

struct ArchiveClose {
    // zip_discard closes the read-only archive without trying to write anything back to it.
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryClose {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

[[noreturn]] void unreadable(const QString& reason) {
    throw Error(QStringLiteral("The backup-tools archive could not be read: %1").arg(reason));
}

// One checked entry from the first pass, kept so that the second pass needs no second stat; size
// and modified stay 0 when libzip did not report them.
struct Entry {
    zip_uint64_t index = 0;
    QString path; // relative, "/"-separated
    bool folder = false;
    zip_uint64_t size = 0;
    time_t modified = 0;
};

} // namespace

// Adapts archive_entry_path, which takes and returns std::string, to QString through UTF-8.
QString _archive_entry_path(const QString& name) {
    return QString::fromStdString(archive_entry_path(name.toStdString()));
}

void extract_tools_archive(const QString& archive, const QString& folder, const ArchiveLimits& limits) {
    int open_error = 0;
    // ZIP_CHECKCONS asks libzip for extra consistency checks when opening, so a damaged archive
    // fails here rather than partway through extraction.
    std::unique_ptr<zip_t, ArchiveClose> zip(
        zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &open_error));
    if (!zip) {
        zip_error_t error;
        // A failed open returns only an error code, so a zip_error_t is built from that code to
        // get its text and is then released.
        zip_error_init_with_code(&error, open_error);
        const QString reason = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        unreadable(reason);
    }
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    // A negative count is libzip's error value; with the default limits, an archive of more than
    // 20000 entries also fails here.
    if (count < 0 || count > limits.max_entries) {
        unreadable(QStringLiteral("it holds too many entries"));
    }

    // Every entry is checked before the first byte is written.
    std::vector<Entry> entries;
    qint64 total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(zip.get(), static_cast<zip_uint64_t>(i), 0, &stat) != 0 ||
            (stat.valid & ZIP_STAT_NAME) == 0) {
            unreadable(QString::fromUtf8(zip_strerror(zip.get())));
        }
        const QString name = QString::fromUtf8(stat.name);
        const QString path = _archive_entry_path(name);
        // An empty result means the name would land outside the folder, and the whole archive is
        // refused, not just that entry.
        if (path.isEmpty()) {
            throw Error(UNSAFE_ENTRY);
        }
        // The entry is rejected only when libzip reports an encryption method; an entry that lacks
        // that field is read as unencrypted.
        if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method != ZIP_EM_NONE) {
            unreadable(QStringLiteral("it holds encrypted entries"));
        }
        Entry entry;
        entry.index = static_cast<zip_uint64_t>(i);
        entry.path = path;
        // Whether the entry is a folder is judged from the raw name's trailing separator, of
        // either kind.
        entry.folder = name.endsWith(QLatin1Char('/')) || name.endsWith(QLatin1Char('\\'));
        entry.size = (stat.valid & ZIP_STAT_SIZE) != 0 ? stat.size : 0;
        entry.modified = (stat.valid & ZIP_STAT_MTIME) != 0 ? stat.mtime : 0;
        // Each size is capped at the limit plus one before it is added, so the sum cannot overflow
        // qint64: with the default 1 GiB limit, an entry that announces 2^63 bytes adds 1073741825
        // and fails at once.
        total += static_cast<qint64>(
            std::min<zip_uint64_t>(entry.size, static_cast<zip_uint64_t>(limits.max_total_bytes) + 1));
        if (total > limits.max_total_bytes) {
            // The message divides by a million, so the default 1073741824 bytes reads as 1073 MB.
            unreadable(QStringLiteral("it unpacks to more than %1 MB").arg(limits.max_total_bytes / 1000000));
        }
        entries.push_back(entry);
    }

    const QDir root(folder);
    if (!QDir().mkpath(folder)) {
        throw Error(QStringLiteral("Could not create %1.").arg(QDir::toNativeSeparators(folder)));
    }
    std::vector<char> buffer(64 * 1024);
    qint64 written_total = 0;
    for (const Entry& entry : entries) {
        const QString target = root.filePath(entry.path);
        // A folder entry, or one that resolves to the extraction folder itself, only creates
        // folders and has no data to copy.
        if (entry.folder || entry.path == QLatin1String(".")) {
            QDir().mkpath(target);
            continue;
        }
        // Parent folders are made for each file, since an archive need not list folder entries
        // before the files inside them.
        QDir().mkpath(QFileInfo(target).path());
        std::unique_ptr<zip_file_t, EntryClose> source(zip_fopen_index(zip.get(), entry.index, 0));
        if (!source) {
            unreadable(QString::fromUtf8(zip_strerror(zip.get())));
        }
        QFile out(target);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            throw Error(QStringLiteral("Could not write %1: %2")
                            .arg(QDir::toNativeSeparators(target), out.errorString()));
        }
        qint64 written = 0;
        for (;;) {
            const zip_int64_t got = zip_fread(source.get(), buffer.data(), buffer.size());
            if (got < 0) {
                unreadable(QString::fromUtf8(zip_file_strerror(source.get())));
            }
            if (got == 0) {
                break;
            }
            // An entry without a reported size counts as 0 bytes, so any data in it stops
            // extraction; the running total catches many small overruns that add up.
            written += got;
            written_total += got;
            // The sizes were announced by the archive; the data itself is held to them too.
            if (written > static_cast<qint64>(entry.size) || written_total > limits.max_total_bytes) {
                unreadable(QStringLiteral("an entry is larger than announced"));
            }
            if (out.write(buffer.data(), got) != got) {
                throw Error(QStringLiteral("Could not write %1: %2")
                                .arg(QDir::toNativeSeparators(target), out.errorString()));
            }
        }
        out.close();
        // Setting the time is best effort: a file that cannot be reopened keeps the time it was
        // written, and entries without a time are left alone.
        if (entry.modified > 0) {
            QFile stamped(target);
            if (stamped.open(QIODevice::ReadWrite)) {
                stamped.setFileTime(QDateTime::fromSecsSinceEpoch(entry.modified),
                                    QFileDevice::FileModificationTime);
            }
        }
    }
}

} // namespace qb
