// Backup reduction against its floor, on a backup from qb_make_large_backup made with stored attachments.
//
//   qb_bench_compact QUILLBROOK_CLI BACKUP_FOLDER
//
// Ours: `quillbrook-cli compact BACKUP`, wall time and peak resident memory; its progress texts are
// counted against what the progress rule allows (one a second, plus the first, the last and every 100th
// file).
// Floor: `cp --preserve=timestamps --parents` copying the same files (the root metadata and the stored
// files of the kept manifest rows, listed beforehand) through xargs, then `sync -f` on the copy, which is
// the copy alone made durable (as the reduction makes its copy before publishing it): no manifest query,
// no verification.
// Each side runs three times, alternately, with the disk cache flushed before each run and the copy
// removed after it; the best time of each counts. Prints bench/run lines.
#include "child_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <sqlite3.h>
#include <unistd.h>

namespace {

using qb::bench::ChildRun;
using qb::bench::run_child;

const char* const KEPT_ROWS =
    "SELECT fileID FROM Files WHERE flags = 1 AND (relativePath IN "
    "('Library/AddressBook/AddressBook.sqlitedb', "
    "'Library/AddressBook/AddressBook.sqlitedb-shm', 'Library/AddressBook/AddressBook.sqlitedb-wal', "
    "'Library/AddressBook/AddressBookImages.sqlitedb', 'Library/AddressBook/AddressBookImages.sqlitedb-shm', "
    "'Library/AddressBook/AddressBookImages.sqlitedb-wal', 'Library/SMS/sms.db', 'Library/SMS/sms.db-shm', "
    "'Library/SMS/sms.db-wal') OR relativePath LIKE 'Library/SMS/Attachments/%')";

[[noreturn]] void die(const QString& message) {
    std::fprintf(stderr, "bench: %s\n", message.toUtf8().constData());
    std::exit(1);
}

// The files the reduction copies, relative to the backup folder, one a line.
QByteArray copied_files(const QString& backup) {
    QByteArray list;
    for (const char* name : {"Manifest.db", "Manifest.db-wal", "Manifest.db-shm", "Manifest.plist",
                             "Info.plist", "Status.plist"}) {
        if (QFileInfo::exists(backup + u'/' + QLatin1String(name))) {
            list += QByteArray(name) + '\n';
        }
    }
    sqlite3* db = nullptr;
    const QByteArray uri = "file:" + (backup + QStringLiteral("/Manifest.db")).toUtf8() + "?immutable=1";
    if (sqlite3_open_v2(uri.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
        die(QStringLiteral("cannot open the manifest of %1").arg(backup));
    }
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, KEPT_ROWS, -1, &stmt, nullptr);
    QSet<QByteArray> seen;
    qint64 missing = 0;
    while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
        const QByteArray id(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                            sqlite3_column_bytes(stmt, 0));
        if (seen.contains(id)) {
            continue;
        }
        seen.insert(id);
        const QByteArray stored = id.left(2) + '/' + id;
        if (!QFileInfo::exists(backup + u'/' + QString::fromLatin1(stored))) {
            ++missing;
        }
        list += stored + '\n';
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    if (missing > 0 || seen.size() < 1000) {
        die(QStringLiteral(
                "%1 has %2 kept rows, %3 without a stored file: generate it with --attachment-bytes")
                .arg(backup)
                .arg(seen.size())
                .arg(missing));
    }
    return list;
}

void remove(const QString& folder) {
    if (run_child({"rm", "-rf", folder.toLocal8Bit()}).status != 0) {
        die(QStringLiteral("cannot remove %1").arg(folder));
    }
}

// Progress texts of a run, and how many the progress rule allows for its number of files and duration.
std::pair<qint64, double> progress_texts(const QString& stderr_path, double seconds) {
    QFile file(stderr_path);
    if (!file.open(QIODevice::ReadOnly)) {
        die(QStringLiteral("cannot read %1").arg(stderr_path));
    }
    qint64 texts = 0;
    qint64 files = 0;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (line.startsWith(QLatin1String("Preparing Quillbrook data... "))) {
            ++texts;
            files = line.section(u' ', 5, 5).remove(u',').toLongLong();
        }
    }
    return {texts, seconds + static_cast<double>(files / 100) + 2};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: qb_bench_compact QUILLBROOK_CLI BACKUP_FOLDER\n");
        return 2;
    }
    const QByteArray cli = argv[1];
    const QString backup = QDir(QString::fromLocal8Bit(argv[2])).absolutePath();
    const QString reduced = backup + QStringLiteral("-QBK-Minimal");
    // The floor's copy goes beside the backup, on the same disk as ours.
    QTemporaryDir work(backup + QStringLiteral("-bench-XXXXXX"));
    const QString list = work.filePath(QStringLiteral("files.txt"));
    {
        QFile file(list);
        if (!file.open(QIODevice::WriteOnly) || file.write(copied_files(backup)) < 0) {
            die(QStringLiteral("cannot write %1").arg(list));
        }
    }
    const QString floor_copy = work.filePath(QStringLiteral("copy"));
    const QString progress = work.filePath(QStringLiteral("progress.txt"));
    remove(reduced);

    double floor = 1e9;
    double ours = 1e9;
    long peak_kb = 0;
    std::pair<qint64, double> texts{0, 1};
    for (int round = 0; round < 3; ++round) {
        QDir().mkpath(floor_copy);
        sync();
        const ChildRun copy =
            run_child({"xargs", "-a", list.toLocal8Bit(), "-d", "\n", "cp", "--preserve=timestamps",
                       "--parents", "-t", floor_copy.toLocal8Bit()},
                      {.cwd = backup.toLocal8Bit()});
        if (copy.status != 0) {
            die(QStringLiteral("cp failed with exit code %1").arg(copy.status));
        }
        // The reduction makes its copy durable before it publishes it (one flush of the file system), so
        // the floor's copy is flushed the same way and the time counted with it.
        const ChildRun flush = run_child({"sync", "-f", floor_copy.toLocal8Bit()});
        if (flush.status != 0) {
            die(QStringLiteral("sync failed with exit code %1").arg(flush.status));
        }
        floor = std::min(floor, copy.seconds + flush.seconds);
        remove(floor_copy);

        sync();
        const ChildRun run =
            run_child({cli, "compact", backup.toLocal8Bit()}, {.stderr_path = progress.toLocal8Bit()});
        if (run.status != 0) {
            die(QStringLiteral("quillbrook-cli compact failed with exit code %1").arg(run.status));
        }
        if (run.seconds < ours) {
            ours = run.seconds;
            texts = progress_texts(progress, run.seconds);
        }
        peak_kb = std::max(peak_kb, run.peak_kb);
        remove(reduced);
    }
    const double peak_mb = static_cast<double>(peak_kb) / 1024.0;
    std::printf("%-30s %14s %14s %8.3f  %s\n", "compact_backup",
                qPrintable(QStringLiteral("%1 s").arg(ours, 0, 'f', 3)),
                qPrintable(QStringLiteral("%1 s").arg(floor, 0, 'f', 3)), ours / floor, "<= 1.3");
    std::printf("%-30s %14s %14s %8.3f  %s\n", "compact_backup_peak_memory",
                qPrintable(QStringLiteral("%1 MB").arg(peak_mb, 0, 'f', 0)), "200 MB", peak_mb / 200.0,
                "<= 1.0 (limit)");
    std::printf("%-30s %14s %14s %8.3f  %s\n", "compact_backup_progress_texts",
                qPrintable(QStringLiteral("%1").arg(texts.first)),
                qPrintable(QStringLiteral("%1").arg(texts.second, 0, 'f', 0)),
                static_cast<double>(texts.first) / texts.second, "<= 1.0 (1/s + every 100th)");
    return 0;
}
