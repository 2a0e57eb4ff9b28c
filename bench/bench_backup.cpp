// Speed of the backup reader against the floor set by the libraries it stands on, measured in the same
// run on the same data (processor time, best of several alternating runs). Prints one line per figure:
// name, ours, floor, ratio, goal.
//   qb_bench_backup DATA_DIR
#include "backup/backup_reader.h"
#include "backup/encrypted/keybag.h"
#include "common/plist.h"
#include "direct_backup/backup_progress.h"
#include "support/backup_builder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <openssl/evp.h>
#include <optional>
#include <sqlite3.h>
#include <sys/resource.h>

namespace {

// Processor time (user and system, of this process and of the children it waited for) rather than wall
// time: the machines these run on are shared, and waiting for a processor is nobody's cost here. Both
// sides of every figure run single-threaded.
double cpu_now() {
    double total = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        getrusage(who, &usage);
        total += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

double seconds(const std::function<void()>& fn) {
    const double start = cpu_now();
    fn();
    return cpu_now() - start;
}

// Alternates ours and the floor (so drift and caches hit both alike) and keeps each one's best time.
// untimed runs before each timed run of ours (clean-up that is not part of the work measured).
std::pair<double, double> best_of(int rounds, const std::function<void()>& ours,
                                  const std::function<void()>& floor,
                                  const std::function<void()>& untimed = {}) {
    double best_ours = 1e30;
    double best_floor = 1e30;
    for (int i = 0; i < rounds; ++i) {
        best_floor = std::min(best_floor, seconds(floor));
        if (untimed) {
            untimed();
        }
        best_ours = std::min(best_ours, seconds(ours));
    }
    return {best_ours, best_floor};
}

void report(const char* name, const QString& ours, const QString& floor, double ratio, const char* goal) {
    std::printf("%-30s %14s %14s %8.3f  %s\n", name, ours.toUtf8().constData(), floor.toUtf8().constData(),
                ratio, goal);
    std::fflush(stdout);
}

QString secs(double s) {
    return QStringLiteral("%1 s").arg(s, 0, 'f', 3);
}

[[noreturn]] void die(const QString& message) {
    std::fprintf(stderr, "bench: %s\n", message.toUtf8().constData());
    std::exit(1);
}

// Opening an encrypted backup with the device's real key-derivation cost, against the bare PBKDF2 of
// both stages with the same parameters.
void bench_open(const QString& dir) {
    const QString password = QStringLiteral("bench password");
    qb::test::BackupEncryption encryption;
    encryption.password = password;
    encryption.iterations = 10000;
    encryption.dp_iterations = 10000000;
    qb::test::BackupBuilder builder;
    builder.encrypt(encryption);
    for (int i = 0; i < 2000; ++i) {
        builder.add_file(QStringLiteral("HomeDomain"), QStringLiteral("Library/Bench/file%1.txt").arg(i),
                         "x");
    }
    const QString path = builder.write(dir + QStringLiteral("/open")).path;
    const auto keybag = qb::parse_keybag(qb::read_plist_dict(path + QStringLiteral("/Manifest.plist"))
                                             .value(QStringLiteral("BackupKeyBag"))
                                             .toByteArray());
    if (!keybag) {
        die(QStringLiteral("the generated keybag does not parse"));
    }
    const QByteArray utf8 = password.toUtf8();
    const auto [ours, floor] = best_of(
        2, [&] { qb::BackupReader reader(path, password); },
        [&] {
            unsigned char k1[32];
            unsigned char kek[32];
            PKCS5_PBKDF2_HMAC(utf8.constData(), static_cast<int>(utf8.size()),
                              reinterpret_cast<const unsigned char*>(keybag->dp_salt.constData()),
                              static_cast<int>(keybag->dp_salt.size()),
                              static_cast<int>(*keybag->dp_iterations), EVP_sha256(), 32, k1);
            PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(k1), 32,
                              reinterpret_cast<const unsigned char*>(keybag->salt.constData()),
                              static_cast<int>(keybag->salt.size()), static_cast<int>(*keybag->iterations),
                              EVP_sha1(), 32, kek);
        });
    report("encrypted_open", secs(ours), secs(floor), ours / floor, "<= 1.15 (DPIC 10,000,000)");
}

// Decrypting one large stored file to disk, against `openssl enc -d -aes-256-cbc` on the same bytes.
void bench_decrypt(const QString& dir) {
    constexpr qint64 SIZE = 128 * 1024 * 1024 + 5;
    qb::test::BackupEncryption encryption;
    encryption.password = QStringLiteral("pw");
    qb::test::BackupBuilder builder;
    builder.encrypt(encryption);
    QByteArray content(SIZE, Qt::Uninitialized);
    QRandomGenerator generator(42);
    generator.fillRange(reinterpret_cast<quint32*>(content.data()), static_cast<qsizetype>(SIZE / 4));
    const QString relative = QStringLiteral("Library/SMS/Attachments/aa/bb/video.mov");
    builder.add_file(QStringLiteral("MediaDomain"), relative, content);
    content.clear();
    const qb::test::BuiltBackup built = builder.write(dir + QStringLiteral("/decrypt"));
    const QString id = qb::test::backup_file_id(QStringLiteral("MediaDomain"), relative);
    const QString stored = built.path + QLatin1Char('/') + id.left(2) + QLatin1Char('/') + id;
    const QString key = QString::fromLatin1(built.file_keys.at(id).toHex());
    const QString ours_out = dir + QStringLiteral("/decrypt-ours.bin");
    const QString floor_out = dir + QStringLiteral("/decrypt-openssl.bin");

    qb::BackupReader reader(built.path, encryption.password);
    const auto [ours, floor] = best_of(
        3, [&] { reader.extract_file(relative, ours_out); },
        [&] {
            QProcess openssl;
            openssl.start(QStringLiteral("openssl"),
                          {QStringLiteral("enc"), QStringLiteral("-d"), QStringLiteral("-aes-256-cbc"),
                           QStringLiteral("-K"), key, QStringLiteral("-iv"), QString(32, QLatin1Char('0')),
                           QStringLiteral("-in"), stored, QStringLiteral("-out"), floor_out});
            if (!openssl.waitForFinished(-1) || openssl.exitCode() != 0) {
                die(QStringLiteral("openssl enc failed: ") +
                    QString::fromUtf8(openssl.readAllStandardError()));
            }
        });
    {
        QFile a(ours_out);
        QFile b(floor_out);
        if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || a.size() != SIZE ||
            b.size() != SIZE) {
            die(QStringLiteral("a decrypted file is missing or has the wrong size"));
        }
        while (!a.atEnd()) {
            if (a.read(1 << 20) != b.read(1 << 20)) {
                die(QStringLiteral("our decrypted file differs from openssl's"));
            }
        }
    }
    const double mib = static_cast<double>(SIZE) / (1024.0 * 1024.0);
    report("encrypted_file_decrypt", QStringLiteral("%1 MiB/s").arg(mib / ours, 0, 'f', 0),
           QStringLiteral("%1 MiB/s").arg(mib / floor, 0, 'f', 0), floor / ours, ">= 0.80 (throughput)");
    QFile::remove(ours_out);
    QFile::remove(floor_out);
}

// A plain manifest of 500,000 rows shaped like a real one, generated once and kept: a Manifest.db, or the
// Manifest.mbdb of a backup made by iOS 9 or earlier (the same rows, drawn from the same seed).
QString large_manifest(const QString& data_dir,
                       qb::test::IndexFormat format = qb::test::IndexFormat::ManifestDb) {
    const bool legacy = format == qb::test::IndexFormat::Mbdb;
    const QString path =
        data_dir + (legacy ? QStringLiteral("/mbdb-500k") : QStringLiteral("/manifest-500k"));
    if (QFileInfo::exists(path + QStringLiteral("/Manifest.plist"))) {
        return path;
    }
    std::fprintf(stderr, "bench: generating a 500,000-row %s (once)...\n",
                 legacy ? "Manifest.mbdb" : "manifest");
    QDir(path).removeRecursively();
    qb::test::BackupBuilder builder;
    builder.index_format(format);
    QRandomGenerator generator(7);
    builder.entries().reserve(500000);
    for (int i = 0; i < 500000; ++i) {
        qb::test::BackupEntry entry;
        const quint32 pick = generator.bounded(100);
        if (pick < 30) {
            entry.domain = QStringLiteral("MediaDomain");
            entry.relative_path =
                QStringLiteral("Library/SMS/Attachments/%1/%2/%3/IMG_%4.HEIC")
                    .arg(i % 256, 2, 16, QLatin1Char('0'))
                    .arg(i % 100, 2, 10, QLatin1Char('0'))
                    .arg(QStringLiteral("6F1E2D3C-%1").arg(i, 8, 16, QLatin1Char('0')).toUpper())
                    .arg(i);
        } else if (pick < 45) {
            entry.domain = QStringLiteral("CameraRollDomain");
            entry.relative_path = QStringLiteral("Media/DCIM/%1APPLE/IMG_%2.JPG").arg(100 + i % 40).arg(i);
        } else if (pick < 60) {
            entry.domain = QStringLiteral("HomeDomain");
            entry.relative_path =
                QStringLiteral("Library/Caches/com.apple.x/%1/cache-%2.db").arg(i % 97).arg(i);
        } else {
            entry.domain = QStringLiteral("AppDomain-com.example.app%1").arg(i % 300);
            entry.relative_path = QStringLiteral("Documents/Data/%1/item-%2.json").arg(i % 53).arg(i);
        }
        const quint32 kind = generator.bounded(100);
        entry.flags = kind < 70 ? 1 : kind < 97 ? 2 : 4;
        entry.store_payload = false;
        builder.add(std::move(entry));
    }
    builder.write(path);
    return path;
}

// build_file_lookup against stepping the same statement with SQLite alone.
void bench_lookup(const QString& data_dir) {
    const QString path = large_manifest(data_dir);
    const QByteArray db_path = (path + QStringLiteral("/Manifest.db")).toUtf8();
    std::size_t floor_rows = 0;
    std::size_t ours_rows = 0;
    // Only building counts: the previous lookup is freed outside the timed part.
    std::optional<qb::FileLookup> lookup;
    const auto [ours, floor] = best_of(
        5,
        [&] {
            qb::BackupReader reader(path);
            lookup = reader.build_file_lookup();
            ours_rows = static_cast<std::size_t>(lookup->row_count());
        },
        [&] {
            sqlite3* db = nullptr;
            const QByteArray uri = QByteArrayLiteral("file:") + db_path + QByteArrayLiteral("?immutable=1");
            sqlite3_open_v2(uri.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
            sqlite3_stmt* stmt = nullptr;
            sqlite3_prepare_v2(db, "SELECT fileID, domain, relativePath FROM Files WHERE flags = 1", -1,
                               &stmt, nullptr);
            std::size_t bytes = 0;
            floor_rows = 0;
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                for (int c = 0; c < 3; ++c) {
                    sqlite3_column_text(stmt, c);
                    bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, c));
                }
                ++floor_rows;
            }
            sqlite3_finalize(stmt);
            sqlite3_close(db);
            if (bytes == 0) {
                die(QStringLiteral("empty manifest"));
            }
        },
        [&] { lookup.reset(); });
    if (ours_rows != floor_rows) {
        die(QStringLiteral("the lookup has %1 rows, the manifest %2").arg(ours_rows).arg(floor_rows));
    }
    report("file_lookup_500k_rows", secs(ours), secs(floor), ours / floor, "<= 2.0");
}

// The older index (Manifest.mbdb) parsed and looked up, against the same work on a Manifest.db of the
// same size in the same run: opening the backup, building the lookup and answering 20,000 exact look-ups.
void bench_mbdb_lookup(const QString& data_dir) {
    const QString mbdb = large_manifest(data_dir, qb::test::IndexFormat::Mbdb);
    const QString db = large_manifest(data_dir);
    const auto lookups = [](const QString& backup, qsizetype& found) {
        qb::BackupReader reader(backup);
        const qb::FileLookup lookup = reader.build_file_lookup();
        found = 0;
        for (qsizetype i = 0; i < 20000; ++i) {
            const QString path = lookup.path((i * 7919) % lookup.path_count());
            found += qb::BackupReader::find_file_candidates_cached(path, &lookup).rows.empty() ? 0 : 1;
        }
    };
    qsizetype found_mbdb = 0;
    qsizetype found_db = 0;
    const auto [ours, floor] = best_of(
        5, [&] { lookups(mbdb, found_mbdb); }, [&] { lookups(db, found_db); });
    if (found_mbdb != 20000 || found_db != 20000) {
        die(QStringLiteral("a look-up of a listed path found nothing"));
    }
    report("mbdb_lookup_500k_records", secs(ours), secs(floor), ours / floor, "<= 1.5 (Manifest.db lookup)");
}

// A backup tool's log as the older tools write it: batches of files, each with its per-batch lines and
// the overall "Finished" lines, repeated until the wanted size.
QByteArray tool_log_chunk(qint64 size) {
    QByteArray chunk;
    int overall = 0;
    while (chunk.size() < size) {
        chunk += "Receiving files\n";
        for (int percent = 0; percent <= 100; percent += 4) {
            chunk += "\r[" + QByteArray(percent / 2, '=').leftJustified(50, ' ') + "] " +
                     QByteArray::number(percent).rightJustified(3, ' ') + "% (" +
                     QByteArray::number(percent * 5) + ".0 KB/500.0 KB)     ";
        }
        overall = (overall + 1) % 97;
        chunk += "\n\r[" + QByteArray(overall / 2 + 1, '=').leftJustified(50, ' ') + "] " +
                 QByteArray::number(overall).rightJustified(3, ' ') + "% Finished\n";
    }
    chunk.truncate(size);
    return chunk;
}

// One progress poll of a running backup costs the same whatever the size of its tool log: a poll of a
// 2 GB log against a poll of a 1 MB one. The 2 GB log's last megabyte is real output; what lies before it
// is a hole in the file, since a poll must never read it (reading it would cost its full size anyway).
void bench_device_poll(const QString& data_dir) {
    const QByteArray tail = tool_log_chunk(1024 * 1024);
    const QString small = data_dir + QStringLiteral("/tool-log-1mb.log");
    const QString large = data_dir + QStringLiteral("/tool-log-2gb.log");
    const qint64 large_size = 2048LL * 1024 * 1024;
    for (const auto& [path, size] : {std::pair{small, qint64(tail.size())}, std::pair{large, large_size}}) {
        QFile file(path);
        if (file.size() == size) {
            continue;
        }
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || !file.resize(size - tail.size()) ||
            !file.seek(size - tail.size()) || file.write(tail) != tail.size()) {
            die(QStringLiteral("cannot write %1").arg(path));
        }
    }
    constexpr int POLLS = 50;
    std::optional<int> seen_small;
    std::optional<int> seen_large;
    const auto [ours, floor] = best_of(
        7,
        [&] {
            for (int i = 0; i < POLLS; ++i) {
                seen_large = qb::parse_backup_progress(qb::read_log_tail(large)).percent;
            }
        },
        [&] {
            for (int i = 0; i < POLLS; ++i) {
                seen_small = qb::parse_backup_progress(qb::read_log_tail(small)).percent;
            }
        });
    if (!seen_large || seen_large != seen_small) {
        die(QStringLiteral("the two polls read different progress"));
    }
    report("device_poll_2gb_log", secs(ours / POLLS), secs(floor / POLLS), ours / floor, "<= 2.0");
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: qb_bench_backup DATA_DIR [open|decrypt|lookup|mbdb_lookup|device_poll]...\n");
        return 2;
    }
    const QString data_dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(data_dir);
    QStringList which;
    for (int i = 2; i < argc; ++i) {
        which.append(QString::fromLocal8Bit(argv[i]));
    }
    auto wanted = [&](const char* name) { return which.isEmpty() || which.contains(QLatin1String(name)); };
    QTemporaryDir scratch(data_dir + QStringLiteral("/run-XXXXXX"));
    if (wanted("open")) {
        bench_open(scratch.path());
    }
    if (wanted("decrypt")) {
        bench_decrypt(scratch.path());
    }
    if (wanted("lookup")) {
        bench_lookup(data_dir);
    }
    if (wanted("mbdb_lookup")) {
        bench_mbdb_lookup(data_dir);
    }
    if (wanted("device_poll")) {
        bench_device_poll(data_dir);
    }
    return 0;
}
