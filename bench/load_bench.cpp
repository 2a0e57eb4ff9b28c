// The conversation-list load against its floor, on a backup from qb_make_large_backup.
//
//   qb_bench_load QUILLBROOK_CLI BACKUP_FOLDER
//
// Ours: `quillbrook-cli conversations BACKUP --json`, wall time and peak resident memory.
// Floor: what SQLite itself needs at its fastest for the same work: copying sms.db out of the backup,
// then the sqlite3 command-line shell, with the databases memory-mapped, running the same queries (the
// quick_check and counts of the validation, the conversation and index queries, the schema reads of the
// compatibility profile, the manifest look-ups of the copied files and of their companions, the
// address-book searches and scans, and the manifest scan of the file lookup).
// Each side runs five times, alternately; the best time of each counts. Prints two bench/run lines: the time
// against the floor (goal: at most 1.2 times), and the peak memory against the 200 MB limit.
#include "child_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using qb::bench::ChildRun;
using qb::bench::run_child;

// Names under which the backup stores the Messages database and the address book; stored_file
// turns each into a path, and both files are copied out at the start of every round.
const char* const SMS_FILE_ID = "3d0d7e5fb2ce288813306e4d4636395e047a3d28";
const char* const ADDRESS_BOOK_FILE_ID = "31bb7ba8914766d4ba40d6dfb6113c8b614be442";

const char* const SMS_QUERIES = R"sql(
PRAGMA mmap_size = 8589934592;
PRAGMA quick_check;
SELECT name FROM sqlite_master WHERE type = 'table';
SELECT COUNT(*) FROM message;
SELECT COUNT(*) FROM chat;
SELECT c.ROWID AS chat_id, COALESCE(c.display_name, '') AS display_name,
       COALESCE(c.chat_identifier, '') AS chat_identifier, s.message_count, s.last_date
  FROM chat c JOIN (SELECT cmj.chat_id AS chat_id, COUNT(*) AS message_count, MIN(m.date) AS first_date,
                           MAX(m.date) AS last_date
                      FROM message m CROSS JOIN chat_message_join cmj ON cmj.message_id = m.ROWID
                     GROUP BY cmj.chat_id) s ON s.chat_id = c.ROWID
 ORDER BY s.last_date DESC, c.ROWID;
SELECT chj.chat_id, h.id FROM chat_handle_join chj JOIN handle h ON h.ROWID = chj.handle_id
 WHERE h.id IS NOT NULL AND h.id <> '' ORDER BY chj.chat_id, h.ROWID;
SELECT cmj.chat_id AS chat_id, COUNT(*) AS message_count, MIN(m.date) AS first_date, MAX(m.date) AS last_date
  FROM message m CROSS JOIN chat_message_join cmj ON cmj.message_id = m.ROWID GROUP BY cmj.chat_id;
SELECT cmj.chat_id, m.ROWID AS message_id, m.date, a.ROWID, a.filename, a.mime_type, a.transfer_name,
       a.total_bytes
  FROM message_attachment_join maj CROSS JOIN message m ON m.ROWID = maj.message_id
 CROSS JOIN chat_message_join cmj ON cmj.message_id = m.ROWID
 CROSS JOIN attachment a ON a.ROWID = maj.attachment_id
 ORDER BY cmj.chat_id, m.ROWID, a.ROWID;
SELECT name FROM pragma_table_info('message');
SELECT name FROM pragma_table_info('attachment');
SELECT name FROM pragma_table_info('chat');
SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'message_attachment_join';
SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'chat_message_join';
)sql";

// Run against Manifest.db in place, without a copy. Each -wal and -shm companion is looked up
// twice: first by exact path in HomeDomain, then by a suffix LIKE that ranks MediaDomain before
// HomeDomain before any other domain, both capped at 20 rows. The last statement reads every row
// with flags = 1.
const char* const MANIFEST_QUERIES = R"sql(
PRAGMA mmap_size = 8589934592;
SELECT domain, relativePath FROM Files WHERE flags = 1 AND relativePath LIKE 'Library/AddressBook/%.sqlitedb';
SELECT domain, relativePath FROM Files WHERE flags = 1 AND relativePath LIKE 'Library/AddressBook/%.abcddb';
SELECT domain, relativePath FROM Files WHERE flags = 1 AND relativePath LIKE 'Library/Contacts/%.sqlite';
SELECT domain, relativePath FROM Files WHERE flags = 1 AND relativePath LIKE 'Library/Contacts/%.sqlitedb';
SELECT domain, relativePath FROM Files WHERE flags = 1 AND relativePath LIKE 'Library/Contacts/%.abcddb';
SELECT COUNT(*) FROM Files;
SELECT fileID, domain, relativePath FROM Files WHERE relativePath = 'Library/SMS/sms.db' AND flags = 1
   AND domain = 'HomeDomain' ORDER BY fileID LIMIT 20;
SELECT fileID, domain, relativePath FROM Files WHERE relativePath = 'Library/AddressBook/AddressBook.sqlitedb'
   AND flags = 1 AND domain = 'HomeDomain' ORDER BY fileID LIMIT 20;
SELECT fileID, domain, relativePath FROM Files WHERE relativePath = 'Library/SMS/sms.db-wal' AND flags = 1
   AND domain = 'HomeDomain' ORDER BY fileID LIMIT 20;
SELECT fileID, domain, relativePath FROM Files WHERE relativePath LIKE '%Library/SMS/sms.db-wal' AND flags = 1
 ORDER BY CASE domain WHEN 'MediaDomain' THEN 0 WHEN 'HomeDomain' THEN 1 ELSE 2 END, fileID LIMIT 20;
SELECT fileID, domain, relativePath FROM Files WHERE relativePath = 'Library/SMS/sms.db-shm' AND flags = 1
   AND domain = 'HomeDomain' ORDER BY fileID LIMIT 20;
SELECT fileID, domain, relativePath FROM Files WHERE relativePath LIKE '%Library/SMS/sms.db-shm' AND flags = 1
 ORDER BY CASE domain WHEN 'MediaDomain' THEN 0 WHEN 'HomeDomain' THEN 1 ELSE 2 END, fileID LIMIT 20;
SELECT fileID, domain, relativePath FROM Files WHERE relativePath = 'Library/AddressBook/AddressBook.sqlitedb-wal' AND flags = 1
   AND domain = 'HomeDomain' ORDER BY fileID LIMIT 20;
SELECT fileID, domain, relativePath FROM Files WHERE relativePath LIKE '%Library/AddressBook/AddressBook.sqlitedb-wal' AND flags = 1
 ORDER BY CASE domain WHEN 'MediaDomain' THEN 0 WHEN 'HomeDomain' THEN 1 ELSE 2 END, fileID LIMIT 20;
SELECT fileID, domain, relativePath FROM Files WHERE relativePath = 'Library/AddressBook/AddressBook.sqlitedb-shm' AND flags = 1
   AND domain = 'HomeDomain' ORDER BY fileID LIMIT 20;
SELECT fileID, domain, relativePath FROM Files WHERE relativePath LIKE '%Library/AddressBook/AddressBook.sqlitedb-shm' AND flags = 1
 ORDER BY CASE domain WHEN 'MediaDomain' THEN 0 WHEN 'HomeDomain' THEN 1 ELSE 2 END, fileID LIMIT 20;
SELECT fileID, domain, relativePath FROM Files WHERE flags = 1;
)sql";

// Lists the user tables, then reads the person, multi-value and last-four tables whole, with no
// filter.
const char* const ADDRESS_BOOK_QUERIES = R"sql(
PRAGMA mmap_size = 8589934592;
SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%';
SELECT rowid, ROWID, First, Middle, Last, Organization, Nickname FROM ABPerson;
SELECT rowid, FirstPhonetic, MiddlePhonetic, LastPhonetic, OrganizationPhonetic FROM ABPerson;
SELECT rowid, record_id, value FROM ABMultiValue;
SELECT rowid, value FROM ABMultiValueEntry;
SELECT rowid, value FROM ABPhoneLastFour;
)sql";

// Builds the path of a stored file: the first two characters of the id name the subfolder, so an
// id "abcd" under /b gives /b/ab/abcd.
QString stored_file(const QString& backup, const char* file_id) {
    const QString id = QString::fromLatin1(file_id);
    return backup + u'/' + id.left(2) + u'/' + id;
}

} // namespace

// Exits with 2 on wrong usage or on any failing copy or child, and with 0 after printing both
// lines.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: qb_bench_load QUILLBROOK_CLI BACKUP_FOLDER\n");
        return 2;
    }
    const QByteArray cli = argv[1];
    // Made absolute once, so that sqlite3 and the CLI are given the same path and stored file
    // names are joined onto it.
    const QString backup = QDir(QString::fromLocal8Bit(argv[2])).absolutePath();
    // Holds the per-round copies; it and anything left in it are deleted when main returns, early
    // returns included.
    QTemporaryDir work;

    // Rounds alternate between the floor and ours so that a slow moment of a shared machine hits both
    // alike; the best of each counts.
    double floor = 1e9;
    // Both times start far above any real run, so the first round's results replace them.
    double ours = 1e9;
    // Unlike the times, memory keeps the worst round: the largest peak over all five.
    long peak_kb = 0;
    for (int round = 0; round < 5; ++round) {
        // Each round copies to fresh names, so no copy from an earlier round is reused.
        const QString sms = work.filePath(QStringLiteral("sms-%1.db").arg(round));
        const QString book = work.filePath(QStringLiteral("book-%1.sqlitedb").arg(round));
        QElapsedTimer timer;
        // The clock starts before the copies and stops after the third shell, so the floor of a
        // round spans the copies and all three shell runs one after another.
        timer.start();
        if (!QFile::copy(stored_file(backup, SMS_FILE_ID), sms) ||
            !QFile::copy(stored_file(backup, ADDRESS_BOOK_FILE_ID), book)) {
            std::fprintf(stderr, "the backup lacks its Messages database or address book\n");
            return 2;
        }
        // All three shells run before any status is checked; a failure in the first is reported
        // only after the other two finish, with all three exit codes.
        const ChildRun a = run_child({"sqlite3", "-readonly", sms.toLocal8Bit()}, {.input = SMS_QUERIES});
        const ChildRun b = run_child({"sqlite3", "-readonly", backup.toLocal8Bit() + "/Manifest.db"},
                                     {.input = MANIFEST_QUERIES});
        const ChildRun c =
            run_child({"sqlite3", "-readonly", book.toLocal8Bit()}, {.input = ADDRESS_BOOK_QUERIES});
        if (a.status != 0 || b.status != 0 || c.status != 0) {
            std::fprintf(stderr, "the sqlite3 shell failed (%d %d %d)\n", a.status, b.status, c.status);
            return 2;
        }
        // For example 0.4 s of copying plus 0.6 s of queries gives a round floor of 1.0 s, kept
        // only if it beats the earlier rounds.
        floor = std::min(floor, static_cast<double>(timer.nsecsElapsed()) / 1e9);
        // Removed after the clock is read, so deletion stays outside the floor and the temporary
        // folder holds at most one pair of copies.
        QFile::remove(sms);
        QFile::remove(book);

        // Our side is not timed by the local timer; its ChildRun result supplies the seconds and
        // peak kB used below.
        const ChildRun r = run_child({cli, "conversations", backup.toLocal8Bit(), "--json", "--quiet"});
        if (r.status != 0) {
            std::fprintf(stderr, "quillbrook-cli failed with exit code %d\n", r.status);
            return 2;
        }
        ours = std::min(ours, r.seconds);
        peak_kb = std::max(peak_kb, r.peak_kb);
    }
    // For example a peak of 184320 kB is 180 MB, which prints 0.900 against the 200 MB limit.
    const double peak_mb = static_cast<double>(peak_kb) / 1024.0;
    // Columns: name padded to 30, our time and the floor in 14-wide fields, their ratio to three
    // places, then the goal; ours at 1.150 s over a floor of 1.000 s prints 1.150 against <= 1.2.
    std::printf("%-30s %14s %14s %8.3f  %s\n", "load_conversations",
                qPrintable(QStringLiteral("%1 s").arg(ours, 0, 'f', 3)),
                qPrintable(QStringLiteral("%1 s").arg(floor, 0, 'f', 3)), ours / floor, "<= 1.2");
    std::printf("%-30s %14s %14s %8.3f  %s\n", "load_conversations_peak_memory",
                qPrintable(QStringLiteral("%1 MB").arg(peak_mb, 0, 'f', 0)), "200 MB", peak_mb / 200.0,
                "<= 1.0 (limit)");
    return 0;
}
