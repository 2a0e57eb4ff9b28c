// The export engine against the floors set by the tools it competes with, on data generated here (kept
// in DATA_DIR between runs). Prints bench/run lines: name, ours, floor, ratio, goal.
//
//   qb_bench_export DATA_DIR QUILLBROOK_CLI FIGURE [--messages N] [--embed-mb N] [--verify-mb N]
//                   [--heic-photos N] [--pdf-small N] [--pdf-large N]
//
// Figures:
//   export         one conversation of N messages (default 200,000) exported to HTML and CSV by the export
//                  job (no PDF, no attachments): messages per second, and the time against the sqlite3
//                  shell dumping the same rows as CSV with the database memory-mapped.
//                  Then the JSON Lines file of the same conversation: the rate at which the export writes it
//                  (the conversation read and gathered already, as the export has it after the transcript),
//                  and the peak resident memory of quillbrook-cli exporting only that file, against 100 MB.
//   export_relations  the same size of conversation with what the phone records beside the text (a fifth
//                  tapbacks, some taken back; a twentieth replies or edits) exported with it shown: messages
//                  per second, the time against the plain export of the same run (at most 1.3 times), and
//                  the peak memory of quillbrook-cli exporting it to HTML against 200 MB.
//   link_previews  an HTML export of a conversation of 1,000 link previews whose pictures (1200 x 630
//                  PNG files) are in the backup, run by quillbrook-cli in a child process: its peak
//                  resident memory against 300 MB.
//   export_memory  an HTML export that embeds N MB of attachments (default 1,024) as data URIs, run by
//                  quillbrook-cli in a child process: its peak resident memory against 256 MB.
//   verify_memory  quillbrook-cli verify of a 250 MB index whose rows all name missing files: its peak
//                  resident memory against 300 MB.
//   verify         verifying a package of N MB of attachments (default 2,048) against sha256sum hashing
//                  the same files: throughput of both, and ours as a share of sha256sum's.
//   heic           the picture a transcript shows for a 12-megapixel HEIC photo (decode, scale, JPEG)
//                  against heif-convert turning the same photo into a JPEG of the same quality.
//   heic_memory    an HTML export with a package of a conversation with N HEIC photos of 12 megapixels
//                  (default 500), run by quillbrook-cli in a child process: its peak resident memory
//                  against 400 MB.
//   pdf            PDF-only exports through the installed browser of a conversation of short messages at
//                  two sizes (--pdf-small, default 10,000, and --pdf-large, default 50,000), each run once
//                  in a child process of this program: wall time of the small one against 50 s, the large
//                  one against the small one (linear growth: at most 6 times for 5 times the messages), and
//                  the peak memory of our process against 300 MB (the browser's goes to standard error).
// Times are processor time (user and system; ours of this process, the floor's of its child), best of
// alternating rounds, with the files in the page cache for both sides: the machines these run on are
// shared, and waiting for a processor is nobody's cost here. Both sides run single-threaded.
#include "backup/discovery.h"
#include "child_process.h"
#include "contacts/contact_lookup.h"
#include "exporter/csv_format.h"
#include "exporter/evidence_package.h"
#include "exporter/export_job.h"
#include "exporter/heic_picture.h"
#include "exporter/jsonl_export.h"
#include "exporter/load_conversations.h"
#include "exporter/messages.h"
#include "exporter/pdf_printer.h"
#include "support/backup_builder.h"
#include "support/fixtures/keyed_archive_builder.h"
#include "support/fixtures/picture_builder.h"
#include "support/fixtures/related_conversation.h"
#include "support/fixtures/sms_db_builder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <sys/resource.h>
#include <vector>

namespace {

using qb::PlistUid;
using qb::bench::ChildIo;
using qb::bench::ChildRun;
using qb::bench::cpu_seconds;
using qb::bench::run_child;
using qb::test::BackupBuilder;
using qb::test::BackupEntry;
using qb::test::SmsAttachmentSpec;
using qb::test::SmsDbBuilder;
using qb::test::SmsMessageSpec;

constexpr qint64 MB = 1024 * 1024;
const qint64 FIRST_DATE = 567993600LL * 1000000000LL; // 2019-01-01 in Apple nanoseconds

[[noreturn]] void die(const QString& message) {
    std::fprintf(stderr, "bench: %s\n", message.toUtf8().constData());
    std::exit(1);
}

void report(const char* name, const QString& ours, const QString& floor, double ratio, const char* goal) {
    std::printf("%-30s %14s %14s %8.3f  %s\n", name, ours.toUtf8().constData(), floor.toUtf8().constData(),
                ratio, goal);
    std::fflush(stdout);
}

QString secs(double s) {
    return QStringLiteral("%1 s").arg(s, 0, 'f', 3);
}

// Processor time of fn in this process.
double cpu(const std::function<void()>& fn) {
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    fn();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    return cpu_seconds(after) - cpu_seconds(before);
}

// Incompressible bytes, quickly (xorshift), for attachment and package files.
void write_noise(const QString& path, qint64 size, quint64 seed) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        die(QStringLiteral("cannot write %1").arg(path));
    }
    std::vector<quint64> block(MB / 8);
    quint64 x = seed * 0x9E3779B97F4A7C15ULL + 1;
    for (qint64 left = size; left > 0;) {
        for (quint64& word : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            word = x;
        }
        const qint64 n = std::min<qint64>(left, MB);
        if (file.write(reinterpret_cast<const char*>(block.data()), n) != n) {
            die(QStringLiteral("cannot write %1").arg(path));
        }
        left -= n;
    }
}

// Adds a manifest row for a stored file to a plain backup being built and returns where its payload
// goes; the caller writes it there, straight into the backup folder, so that large files never sit in
// memory.
QString add_stored_row(BackupBuilder& backup, const QString& folder, const QString& relative) {
    BackupEntry entry;
    entry.domain = QStringLiteral("MediaDomain");
    entry.relative_path = relative;
    entry.store_payload = false;
    backup.add(entry);
    const QString id = qb::test::backup_file_id(entry.domain, relative);
    QDir().mkpath(folder + u'/' + id.left(2));
    return folder + u'/' + id.left(2) + u'/' + id;
}

// A stored file of incompressible bytes.
void add_stored_noise(BackupBuilder& backup, const QString& folder, const QString& relative, qint64 size,
                      quint64 seed) {
    write_noise(add_stored_row(backup, folder, relative), size, seed);
}

struct GeneratedBackup {
    QString path;
    qint64 chat_id = 0;
};

// Adds a stored file to a plain backup being built as a hard link to an existing file (a copy where
// links are not possible), so that many attachments with the same content cost no disk space.
void add_stored_link(BackupBuilder& backup, const QString& folder, const QString& relative,
                     const QString& source) {
    const QString target = add_stored_row(backup, folder, relative);
    if (::link(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) != 0 &&
        !QFile::copy(source, target)) {
        die(QStringLiteral("cannot write %1").arg(target));
    }
}

// The chat id of a backup generated earlier into folder (its ".done" marker holds it), or 0.
qint64 generated_chat(const QString& folder) {
    QFile marker(folder + QStringLiteral(".done"));
    return marker.open(QIODevice::ReadOnly) ? marker.readAll().trimmed().toLongLong() : 0;
}

// Adds the finished Messages database to the backup being built, writes the backup into folder and marks
// it done with its chat id.
void write_generated(BackupBuilder& backup, const QString& sms_path, const QString& folder, qint64 chat_id) {
    QFile sms_file(sms_path);
    if (!sms_file.open(QIODevice::ReadOnly)) {
        die(QStringLiteral("cannot read the generated Messages database"));
    }
    backup.add_file(QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db"), sms_file.readAll());
    try {
        backup.write(folder);
    } catch (const std::exception& error) {
        die(QStringLiteral("could not write the backup: %1").arg(QString::fromLocal8Bit(error.what())));
    }
    QFile marker(folder + QStringLiteral(".done"));
    if (!marker.open(QIODevice::WriteOnly) || marker.write(QByteArray::number(chat_id)) <= 0) {
        die(QStringLiteral("cannot write %1").arg(marker.fileName()));
    }
}

// One one-to-one conversation of `messages` messages shaped like a real thread: texts of a few words
// with accents, emoji and characters HTML must escape, one in ten kept only in the archived body, some
// reactions and subjects, times spread over years (summer and winter time). With `attachments` > 0 the
// first messages carry one attachment each, stored in the backup: `attachment_bytes` of noise, or, when
// `heic_photos` names files, those HEIC photos in turn.
GeneratedBackup generate_backup(const QString& folder, qint64 messages, qint64 attachments,
                                qint64 attachment_bytes, const QStringList& heic_photos = {}) {
    GeneratedBackup result{folder, generated_chat(folder)};
    if (result.chat_id > 0) {
        return result;
    }
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    QTemporaryDir work(folder + QStringLiteral("-work-XXXXXX"));
    const QString sms_path = work.filePath(QStringLiteral("sms.db"));
    BackupBuilder backup;
    backup.with_records(false);
    backup.info(QStringLiteral("Device Name"), QStringLiteral("Bench iPhone"));
    backup.info(QStringLiteral("Product Version"), QStringLiteral("17.5"));
    std::mt19937_64 rng(11);
    auto uniform = [&](qint64 n) { return static_cast<qint64>(rng() % static_cast<quint64>(n)); };
    {
        SmsDbBuilder sms(sms_path, qb::test::SmsSchema::Ios14);
        const qint64 handle = sms.add_handle(QStringLiteral("+15552001234"));
        result.chat_id = sms.add_chat(QStringLiteral("+15552001234"), {}, {handle});
        static const QString words[] = {
            QStringLiteral("see"),     QStringLiteral("you"),    QStringLiteral("tomorrow"),
            QStringLiteral("at"),      QStringLiteral("the"),    QStringLiteral("station"),
            QStringLiteral("café"),    QStringLiteral("😀"),      QStringLiteral("ok"),
            QStringLiteral("photos"),  QStringLiteral("dinner"), QStringLiteral("\"running\""),
            QStringLiteral("late,"),   QStringLiteral("it's"),   QStringLiteral("<3"),
            QStringLiteral("call"),    QStringLiteral("R&D"),    QStringLiteral("10:30"),
            QStringLiteral("weekend"), QStringLiteral("sure\n")};
        qint64 date = FIRST_DATE;
        for (qint64 i = 0; i < messages; ++i) {
            date += (20 + uniform(280)) * 1000000000LL;
            SmsMessageSpec m;
            m.is_from_me = uniform(2) == 0;
            m.handle_id = handle;
            m.date = date;
            QString text;
            const qint64 length = 2 + uniform(14);
            for (qint64 w = 0; w < length; ++w) {
                text += words[uniform(std::size(words))] + u' ';
            }
            text = text.trimmed();
            const bool with_attachment = i < attachments;
            if (with_attachment) {
                text = QString(QChar(0xFFFC));
            }
            if (uniform(10) != 0) {
                m.text = text;
            }
            m.attributed_body = qb::test::typedstream_attributed_body(text);
            if (uniform(50) == 0) {
                m.associated_message_type = 2000 + uniform(6);
            }
            if (uniform(200) == 0) {
                m.subject = QStringLiteral("Re: plans");
            }
            const qint64 message = sms.add_message(result.chat_id, m);
            if (!with_attachment) {
                continue;
            }
            // Half pictures (a picture and a link, both the data), half videos (a link); or HEIC photos.
            const bool heic = !heic_photos.isEmpty();
            const bool picture = i % 2 == 0;
            const QString name = heic      ? QStringLiteral("IMG_%1.HEIC").arg(i, 4, 10, QLatin1Char('0'))
                                 : picture ? QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0'))
                                           : QStringLiteral("IMG_%1.MOV").arg(i, 4, 10, QLatin1Char('0'));
            const QString mime = heic      ? QStringLiteral("image/heic")
                                 : picture ? QStringLiteral("image/jpeg")
                                           : QStringLiteral("video/quicktime");
            const QString relative = QStringLiteral("Library/SMS/Attachments/%1/%2/%3")
                                         .arg(i % 256, 2, 16, QLatin1Char('0'))
                                         .arg(i % 16, 2, 10, QLatin1Char('0'))
                                         .arg(name);
            if (heic) {
                const QString& photo = heic_photos[static_cast<qsizetype>(i) % heic_photos.size()];
                sms.add_attachment(message,
                                   {QStringLiteral("~/") + relative, mime, name, QFileInfo(photo).size()});
                add_stored_link(backup, folder, relative, photo);
                continue;
            }
            sms.add_attachment(message, {QStringLiteral("~/") + relative, mime, name, attachment_bytes});
            add_stored_noise(backup, folder, relative, attachment_bytes, static_cast<quint64>(i) + 1);
        }
        sms.finish();
    }
    write_generated(backup, sms_path, folder, result.chat_id);
    return result;
}

// The export of one generated conversation, as the window starts it after loading the list.
qb::ExportRequest bench_request(const qb::BackupInfo& backup, const qb::ConversationLoad& load,
                                qint64 chat_id, const QString& format, const QString& destination) {
    qb::ExportRequest request;
    request.backup_path = backup.path;
    request.ios_version = backup.ios_version;
    request.backup = backup;
    request.sms_db_path = load.sms_db_path;
    request.contact_lookup = std::make_shared<const qb::ContactLookup>(load.contact_lookup);
    request.compatibility_profile =
        std::make_shared<const qb::CompatibilityProfile>(load.compatibility_profile);
    request.conversation_id = chat_id;
    request.conversation_title = QStringLiteral("Bench");
    request.format = format;
    request.destination = destination;
    return request;
}

// The HTML and CSV export (no PDF, no attachments) of a generated conversation by the export job, after the
// conversation list was loaded; the request and what it needs stay alive with it.
struct BenchExport {
    QTemporaryDir work;
    std::optional<qb::ConversationLoad> load;
    qb::ExportRequest request;

    BenchExport(const QString& data, const GeneratedBackup& generated, const QString& name)
        : work(data + u'/' + name + QStringLiteral("-work-XXXXXX")) {
        const std::optional<qb::BackupInfo> backup = qb::inspect_backup(generated.path);
        if (!backup) {
            die(QStringLiteral("the generated backup is not recognised"));
        }
        load.emplace(
            qb::load_conversations(*backup, std::nullopt, work.filePath(QStringLiteral("workspace"))));
        request = bench_request(*backup, *load, generated.chat_id, qb::EXPORT_FORMAT_ALL,
                                work.filePath(QStringLiteral("out")));
        request.print_pdf = [](const QString&, const QString&) {}; // HTML and CSV only
        request.include_attachments = false;
    }

    // Processor time of one export.
    double run() {
        QString published;
        const double seconds = cpu([&] { published = qb::run_export_job(request); });
        if (!QFileInfo::exists(published + QStringLiteral("/conversation.html")) ||
            !QFileInfo::exists(published + QStringLiteral("/conversation.csv"))) {
            die(QStringLiteral("the export did not publish its files"));
        }
        QDir(request.destination).removeRecursively();
        return seconds;
    }
};

// --- export ----------------------------------------------------------------------------------------

// The JSON Lines step of the export: the conversation read and gathered as the export job has it after
// the transcript, then the file written, best of five.
void bench_jsonl(const qb::ConversationLoad& load, qint64 chat_id, qint64 messages, const QString& path) {
    qb::SqliteDb conn = qb::connect_sms(load.sms_db_path);
    const std::vector<qb::MessageRecord> records =
        qb::get_messages(conn, chat_id, {}, qb::ArchivedBodies::WhenTextIsUnusable);
    qb::ConversationModel model(records);
    model.load_attachments(conn);
    model.load_rich_content(conn);
    const std::vector<qb::FilteredMessage> filtered = qb::filter_messages(records, conn);
    const qb::ContactLookup contacts(load.contact_lookup);
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
        best = std::min(best, cpu([&] { qb::export_jsonl(path, {}, model, filtered, nullptr, &contacts); }));
    }
    const double rate = static_cast<double>(messages) / best;
    report("export_jsonl_rate", QStringLiteral("%1 msg/s").arg(rate, 0, 'f', 0),
           QStringLiteral("300000 msg/s"), rate / 300000.0, ">= 1.0");
    std::fprintf(stderr, "bench: conversation.jsonl of %lld messages: %lld bytes in %.3f s\n",
                 static_cast<long long>(messages), static_cast<long long>(QFileInfo(path).size()), best);
}

// One quillbrook-cli export of a generated conversation in a child process, with the given options, into
// a folder that goes again afterwards; its peak resident memory is reported against limit_mb.
ChildRun export_child(const QByteArray& cli, const GeneratedBackup& generated, const QString& work_folder,
                      const std::vector<QByteArray>& options, const char* figure, double limit_mb) {
    QTemporaryDir work(work_folder);
    std::vector<QByteArray> args{cli,
                                 "export",
                                 generated.path.toLocal8Bit(),
                                 "--chat",
                                 QByteArray::number(generated.chat_id),
                                 "--out",
                                 work.filePath(QStringLiteral("out")).toLocal8Bit(),
                                 "--quiet"};
    args.insert(args.end(), options.begin(), options.end());
    const ChildRun run = run_child(args);
    if (run.status != 0) {
        die(QStringLiteral("quillbrook-cli export failed with exit code %1").arg(run.status));
    }
    const double peak_mb = static_cast<double>(run.peak_kb) / 1024.0;
    report(figure, QStringLiteral("%1 MB").arg(peak_mb, 0, 'f', 0), QStringLiteral("%1 MB").arg(limit_mb),
           peak_mb / limit_mb, "< 1.0 (limit)");
    return run;
}

// The peak memory of an export that writes only the JSON Lines file of the generated conversation.
int bench_jsonl_memory(const QString& data, const QByteArray& cli, qint64 messages) {
    const GeneratedBackup generated =
        generate_backup(data + QStringLiteral("/export-%1").arg(messages), messages, 0, 0);
    export_child(cli, generated, data + QStringLiteral("/jsonl-work-XXXXXX"),
                 {"--format", "json", "--no-attachments"}, "export_jsonl_peak_memory", 100);
    return 0;
}

// --- link_previews ------------------------------------------------------------------------------------

// A conversation of `count` link previews, each with its picture (a 1200 x 630 PNG, the size sites give
// their previews) stored in the backup as the phone keeps it.
GeneratedBackup generate_link_backup(const QString& folder, qint64 count) {
    GeneratedBackup result{folder, 0};
    const QString done = folder + QStringLiteral(".done");
    if (QFile marker(done); marker.open(QIODevice::ReadOnly)) {
        result.chat_id = marker.readAll().trimmed().toLongLong();
        if (result.chat_id > 0) {
            return result;
        }
    }
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    QTemporaryDir work(folder + QStringLiteral("-work-XXXXXX"));
    const QString picture = work.filePath(QStringLiteral("preview.png"));
    {
        QFile file(picture);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(qb::test::make_png(1200, 630, qb::test::BLUE)) <= 0) {
            die(QStringLiteral("cannot write %1").arg(picture));
        }
    }
    BackupBuilder backup;
    backup.with_records(false);
    backup.info(QStringLiteral("Device Name"), QStringLiteral("Bench iPhone"));
    backup.info(QStringLiteral("Product Version"), QStringLiteral("17.5"));
    const QString sms_path = work.filePath(QStringLiteral("sms.db"));
    {
        SmsDbBuilder sms(sms_path, qb::test::SmsSchema::Ios14);
        const qint64 handle = sms.add_handle(QStringLiteral("+15552001234"));
        result.chat_id = sms.add_chat(QStringLiteral("+15552001234"), {}, {handle});
        for (qint64 i = 0; i < count; ++i) {
            qb::test::KeyedArchiveBuilder archive;
            const PlistUid image =
                archive.object(QStringLiteral("RichLinkImageAttachmentSubstitute"),
                               {{QStringLiteral("richLinkImageAttachmentSubstituteIndex"), qint64(0)}});
            const QString url = QStringLiteral("https://news.example.com/story/%1").arg(i);
            const PlistUid meta = archive.object(
                QStringLiteral("LPLinkMetadata"),
                {{QStringLiteral("title"),
                  QVariant::fromValue(archive.value(QStringLiteral("Story %1").arg(i)))},
                 {QStringLiteral("summary"),
                  QVariant::fromValue(archive.value(QStringLiteral("What happened next, in a few lines.")))},
                 {QStringLiteral("siteName"),
                  QVariant::fromValue(archive.value(QStringLiteral("Example News")))},
                 {QStringLiteral("URL"), QVariant::fromValue(archive.url(url))},
                 {QStringLiteral("image"), QVariant::fromValue(image)}});
            SmsMessageSpec m;
            m.text = url;
            m.handle_id = handle;
            m.is_from_me = i % 2 == 0;
            m.date = FIRST_DATE + i * 600LL * 1000000000LL;
            m.balloon_bundle_id = qb::URL_BALLOON_PROVIDER;
            m.payload_data = archive.finish(
                archive.object(QStringLiteral("RichLink"),
                               {{QStringLiteral("richLinkMetadata"), QVariant::fromValue(meta)}}));
            const qint64 message = sms.add_message(result.chat_id, m);
            const QString relative =
                QStringLiteral("Library/SMS/Attachments/%1/%2/0.pluginPayloadAttachment").arg(i % 256).arg(i);
            sms.add_attachment(message, {QStringLiteral("~/") + relative,
                                         {},
                                         QStringLiteral("0.pluginPayloadAttachment"),
                                         QFileInfo(picture).size()});
            add_stored_link(backup, folder, relative, picture);
        }
        sms.finish();
    }
    QFile sms_file(sms_path);
    if (!sms_file.open(QIODevice::ReadOnly)) {
        die(QStringLiteral("cannot read the generated Messages database"));
    }
    backup.add_file(QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db"), sms_file.readAll());
    backup.write(folder);
    QFile marker(done);
    if (!marker.open(QIODevice::WriteOnly) || marker.write(QByteArray::number(result.chat_id)) <= 0) {
        die(QStringLiteral("cannot write %1").arg(done));
    }
    return result;
}

int bench_link_previews(const QString& data, const QByteArray& cli) {
    constexpr qint64 COUNT = 1000;
    const GeneratedBackup generated =
        generate_link_backup(data + QStringLiteral("/links-%1").arg(COUNT), COUNT);
    const ChildRun run =
        export_child(cli, generated, data + QStringLiteral("/links-work-XXXXXX"),
                     {"--format", "html,json", "--package"}, "link_preview_peak_memory", 300);
    std::fprintf(stderr, "bench: exported %lld link previews with their pictures in %.1f s\n",
                 static_cast<long long>(COUNT), run.seconds);
    return 0;
}

int bench_export(const QString& data, qint64 messages) {
    const GeneratedBackup generated =
        generate_backup(data + QStringLiteral("/export-%1").arg(messages), messages, 0, 0);
    BenchExport job(data, generated, QStringLiteral("export"));

    // The same rows as CSV, by the sqlite3 shell at its fastest.
    const QByteArray query =
        QStringLiteral(
            "PRAGMA mmap_size = 8589934592;\n"
            "SELECT m.date, m.is_from_me, h.id, m.text FROM chat_message_join cmj "
            "JOIN message m ON m.ROWID = cmj.message_id LEFT JOIN handle h ON h.ROWID = m.handle_id "
            "WHERE cmj.chat_id = %1 ORDER BY m.date, m.ROWID;")
            .arg(generated.chat_id)
            .toUtf8();
    const QByteArray floor_csv = job.work.filePath(QStringLiteral("floor.csv")).toLocal8Bit();

    double ours = 1e30;
    double floor = 1e30;
    for (int round = 0; round < 5; ++round) {
        const ChildRun dump =
            run_child({"sqlite3", "-readonly", "-csv", job.load->sms_db_path.toLocal8Bit(), query},
                      {.stdout_path = floor_csv});
        if (dump.status != 0) {
            die(QStringLiteral("the sqlite3 shell failed (%1)").arg(dump.status));
        }
        floor = std::min(floor, dump.cpu_seconds);
        ours = std::min(ours, job.run());
    }
    const double rate = static_cast<double>(messages) / ours;
    report("export_html_csv_rate", QStringLiteral("%1 msg/s").arg(rate, 0, 'f', 0),
           QStringLiteral("200000 msg/s"), rate / 200000.0, ">= 1.0");
    report("export_html_csv_vs_sqlite3", secs(ours), secs(floor), ours / floor, "<= 2.0");
    bench_jsonl(*job.load, generated.chat_id, messages,
                job.work.filePath(QStringLiteral("conversation.jsonl")));
    return 0;
}

// --- export_relations ---------------------------------------------------------------------------------

// A one-to-one conversation of `messages` messages in the layout of a recent system, shaped like a real
// history of recent years: a fifth tapbacks (some taken back again), a twentieth replies or edits.
GeneratedBackup generate_related_backup(const QString& folder, qint64 messages) {
    GeneratedBackup result{folder, generated_chat(folder)};
    if (result.chat_id > 0) {
        return result;
    }
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    QTemporaryDir work(folder + QStringLiteral("-work-XXXXXX"));
    const QString sms_path = work.filePath(QStringLiteral("sms.db"));
    {
        SmsDbBuilder sms(sms_path, qb::test::SmsSchema::Ios18);
        const qint64 handle = sms.add_handle(QStringLiteral("+15552001234"));
        result.chat_id = sms.add_chat(QStringLiteral("+15552001234"), {}, {handle});
        qb::test::add_related_conversation(sms, result.chat_id, handle,
                                           {.messages = messages, .first_date = FIRST_DATE});
        sms.finish();
    }
    BackupBuilder backup;
    backup.with_records(false);
    backup.info(QStringLiteral("Device Name"), QStringLiteral("Bench iPhone"));
    backup.info(QStringLiteral("Product Version"), QStringLiteral("18.1"));
    write_generated(backup, sms_path, folder, result.chat_id);
    return result;
}

// A conversation of N messages (default 200,000) with reactions, replies and edits, exported to HTML and
// CSV with them shown: messages per second; the time against the plain export of a conversation of as many
// plain messages, measured in the same run (the work of showing the relations); and the peak memory of
// quillbrook-cli exporting it to HTML in a child process.
int bench_export_relations(const QString& data, const QByteArray& cli, qint64 messages) {
    const GeneratedBackup related =
        generate_related_backup(data + QStringLiteral("/relations-%1").arg(messages), messages);
    const GeneratedBackup plain =
        generate_backup(data + QStringLiteral("/export-%1").arg(messages), messages, 0, 0);
    BenchExport with_relations(data, related, QStringLiteral("relations"));
    BenchExport without(data, plain, QStringLiteral("plain"));
    double ours = 1e30;
    double floor = 1e30;
    for (int round = 0; round < 5; ++round) {
        floor = std::min(floor, without.run());
        ours = std::min(ours, with_relations.run());
    }
    long peak_kb = 0;
    const QString out = with_relations.work.filePath(QStringLiteral("cli-out"));
    for (int round = 0; round < 2; ++round) {
        const ChildRun run = run_child({cli, "export", related.path.toLocal8Bit(), "--chat",
                                        QByteArray::number(related.chat_id), "--out", out.toLocal8Bit(),
                                        "--format", "html", "--quiet"});
        if (run.status != 0) {
            die(QStringLiteral("quillbrook-cli export failed with exit code %1").arg(run.status));
        }
        peak_kb = std::max(peak_kb, run.peak_kb);
        QDir(out).removeRecursively();
    }
    const double rate = static_cast<double>(messages) / ours;
    report("export_relations_rate", QStringLiteral("%1 msg/s").arg(rate, 0, 'f', 0),
           QStringLiteral("200000 msg/s"), rate / 200000.0, ">= 1.0");
    report("export_relations_vs_plain", secs(ours), secs(floor), ours / floor, "<= 1.3");
    const double peak_mb = static_cast<double>(peak_kb) / 1024.0;
    report("export_relations_peak_memory", QStringLiteral("%1 MB").arg(peak_mb, 0, 'f', 0),
           QStringLiteral("200 MB"), peak_mb / 200.0, "< 1.0 (limit)");
    return 0;
}

// --- export_memory ------------------------------------------------------------------------------------

int bench_export_memory(const QString& data, const QByteArray& cli, qint64 embed_mb) {
    // Attachments of 16 MB (fewer and smaller for small totals), each message carrying one.
    const qint64 total = embed_mb * MB;
    const qint64 count = std::max<qint64>(1, std::min<qint64>(embed_mb / 16, 4096));
    const qint64 each = total / count;
    const GeneratedBackup generated =
        generate_backup(data + QStringLiteral("/embed-%1mb").arg(embed_mb), count + 100, count, each);
    QTemporaryDir work(data + QStringLiteral("/embed-work-XXXXXX"));
    const QString out = work.filePath(QStringLiteral("out"));

    long peak_kb = 0;
    double best = 1e30;
    for (int round = 0; round < 2; ++round) {
        const ChildRun run = run_child({cli, "export", generated.path.toLocal8Bit(), "--chat",
                                        QByteArray::number(generated.chat_id), "--out", out.toLocal8Bit(),
                                        "--format", "html", "--quiet"});
        if (run.status != 0) {
            die(QStringLiteral("quillbrook-cli export failed with exit code %1").arg(run.status));
        }
        peak_kb = std::max(peak_kb, run.peak_kb);
        best = std::min(best, run.seconds);
        QDir(out).removeRecursively();
    }
    const double peak_mb = static_cast<double>(peak_kb) / 1024.0;
    report("export_embed_peak_memory", QStringLiteral("%1 MB").arg(peak_mb, 0, 'f', 0),
           QStringLiteral("256 MB"), peak_mb / 256.0, "< 1.0 (limit)");
    std::fprintf(stderr, "bench: embedded %lld MB in %lld attachments in %.2f s\n",
                 static_cast<long long>(embed_mb), static_cast<long long>(count), best);
    return 0;
}

// --- verify -----------------------------------------------------------------------------------------

int bench_verify(const QString& data, qint64 verify_mb) {
    const QString package = data + QStringLiteral("/package-%1mb").arg(verify_mb);
    const QString attachments = package + QStringLiteral("/Attachments");
    const QString done = package + QStringLiteral(".done");
    QStringList files;
    if (!QFileInfo::exists(done)) {
        QDir(package).removeRecursively();
        QDir().mkpath(attachments);
        // Sizes from 256 kB to 32 MB, as photos and videos come, until the total is reached.
        std::mt19937_64 rng(5);
        std::vector<qb::EvidenceRecord> records;
        qint64 left = verify_mb * MB;
        for (qint64 n = 1; left > 0; ++n) {
            const qint64 size = std::min<qint64>(left, 256 * 1024 + static_cast<qint64>(rng() % (32 * MB)));
            const QString name = qb::_evidence_name(n, QStringLiteral("IMG_%1.JPG").arg(n), {});
            write_noise(attachments + u'/' + name, size, static_cast<quint64>(n));
            qb::EvidenceRecord record;
            record.attachment = qb::_evidence_id(n);
            record.exported_file = name;
            record.original_name = QStringLiteral("IMG_%1.JPG").arg(n);
            record.direction = QStringLiteral("Incoming");
            record.sender = QStringLiteral("+15552001234");
            record.mime_type = QStringLiteral("image/jpeg");
            record.bytes = size;
            record.sha256 = qb::_file_sha256(attachments + u'/' + name);
            record.message_id = n;
            records.push_back(record);
            left -= size;
        }
        qb::_write_attachment_index(package + QStringLiteral("/Attachment_Index.csv"), records);
        QFile marker(done);
        if (!marker.open(QIODevice::WriteOnly)) {
            die(QStringLiteral("cannot write %1").arg(done));
        }
    }
    std::vector<QByteArray> sha256sum = {"sha256sum", "-b"};
    qint64 bytes = 0;
    for (const QFileInfo& info : QDir(attachments).entryInfoList(QDir::Files, QDir::Name)) {
        sha256sum.push_back(info.absoluteFilePath().toLocal8Bit());
        bytes += info.size();
    }

    double ours = 1e30;
    double floor = 1e30;
    for (int round = 0; round < 4; ++round) {
        const ChildRun sums = run_child(sha256sum);
        if (sums.status != 0) {
            die(QStringLiteral("sha256sum failed (%1)").arg(sums.status));
        }
        // The first round of each side only fills the page cache.
        if (round > 0) {
            floor = std::min(floor, sums.cpu_seconds);
        }
        qb::AttachmentVerification result;
        const double t = cpu([&] { result = qb::verify_attachment_package(package); });
        if (!result.ok) {
            die(QStringLiteral("the generated package did not verify"));
        }
        if (round > 0) {
            ours = std::min(ours, t);
        }
    }
    const double ours_rate = static_cast<double>(bytes) / MB / ours;
    const double floor_rate = static_cast<double>(bytes) / MB / floor;
    report("verify_throughput_vs_sha256sum", QStringLiteral("%1 MB/s").arg(ours_rate, 0, 'f', 0),
           QStringLiteral("%1 MB/s").arg(floor_rate, 0, 'f', 0), ours_rate / floor_rate, ">= 0.90");
    return 0;
}

// --- heic and heic_memory -------------------------------------------------------------------------

// Four different 12-megapixel photos (4032 x 3024, as iPhones take them), made once.
QStringList heic_photos(const QString& data) {
    const QString folder = data + QStringLiteral("/heic-photos");
    QDir().mkpath(folder);
    QStringList photos;
    const qb::test::Rgb tints[] = {{200, 120, 70}, {70, 140, 200}, {90, 170, 90}, {180, 180, 170}};
    for (int n = 0; n < 4; ++n) {
        const QString path = folder + QStringLiteral("/IMG_%1.HEIC").arg(n);
        photos << path;
        if (QFileInfo(path).size() > 0) {
            continue;
        }
        const qb::test::Rgb tint = tints[n];
        qb::test::HeicSpec spec;
        spec.width = 4032;
        spec.height = 3024;
        spec.photo_like = true;
        spec.quality = 50;
        // Soft shapes and gradients under the noise, so that the coder meets edges as in a photo.
        spec.paint = [tint, n](int x, int y) {
            const int band = ((x / (97 + 13 * n)) + (y / (71 + 7 * n))) % 4 * 18;
            const int dx = x - 2016;
            const int dy = y - 1512;
            const int ring = (dx * dx + dy * dy) / (180000 + 40000 * n) % 2 * 30;
            return qb::test::Rgb{tint.r - band + ring, tint.g + band / 2 - ring, tint.b + y / 60 - band};
        };
        QFile file(path + QStringLiteral(".part"));
        const QByteArray bytes = qb::test::make_heic(spec);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            die(QStringLiteral("cannot write %1").arg(path));
        }
        file.close();
        QFile::rename(path + QStringLiteral(".part"), path);
    }
    return photos;
}

int bench_heic(const QString& data) {
    const QStringList photos = heic_photos(data);
    QTemporaryDir work(data + QStringLiteral("/heic-work-XXXXXX"));
    const QByteArray converted = work.filePath(QStringLiteral("converted.jpg")).toLocal8Bit();
    const QByteArray quality = QByteArray::number(qb::HEIC_RENDITION_QUALITY);
    double ours = 1e30;
    double floor = 1e30;
    qint64 rendition_bytes = 0;
    for (int round = 0; round < 3; ++round) {
        double floor_round = 0;
        for (const QString& photo : photos) {
            const ChildRun run = run_child({"heif-convert", "-q", quality, photo.toLocal8Bit(), converted});
            if (run.status != 0) {
                die(QStringLiteral("heif-convert failed (%1); libheif-examples is installed by scripts/setup")
                        .arg(run.status));
            }
            floor_round += run.cpu_seconds;
        }
        floor = std::min(floor, floor_round / static_cast<double>(photos.size()));
        rendition_bytes = 0;
        const double t = cpu([&] {
            for (const QString& photo : photos) {
                const std::optional<QByteArray> jpeg = qb::heic_jpeg_rendition(photo);
                if (!jpeg) {
                    die(QStringLiteral("the photo %1 was not shown").arg(photo));
                }
                rendition_bytes += jpeg->size();
            }
        });
        ours = std::min(ours, t / static_cast<double>(photos.size()));
    }
    report("heic_picture_vs_heif_convert", secs(ours), secs(floor), ours / floor, "<= 1.5");
    qint64 photo_bytes = 0;
    for (const QString& photo : photos) {
        photo_bytes += QFileInfo(photo).size();
    }
    std::fprintf(stderr, "bench: 12 MP photos of %lld kB on average, pictures of %lld kB\n",
                 static_cast<long long>(photo_bytes / photos.size() / 1024),
                 static_cast<long long>(rendition_bytes / photos.size() / 1024));
    return 0;
}

int bench_heic_memory(const QString& data, const QByteArray& cli, qint64 count) {
    const QStringList photos = heic_photos(data);
    const GeneratedBackup generated =
        generate_backup(data + QStringLiteral("/heic-%1").arg(count), count + 100, count, 0, photos);
    QTemporaryDir work(data + QStringLiteral("/heic-memory-XXXXXX"));
    const QString out = work.filePath(QStringLiteral("out"));
    const ChildRun run = run_child({cli, "export", generated.path.toLocal8Bit(), "--chat",
                                    QByteArray::number(generated.chat_id), "--out", out.toLocal8Bit(),
                                    "--format", "html", "--package", "--quiet"});
    if (run.status != 0) {
        die(QStringLiteral("quillbrook-cli export failed with exit code %1").arg(run.status));
    }
    const double peak_mb = static_cast<double>(run.peak_kb) / 1024.0;
    report("heic_export_peak_memory", QStringLiteral("%1 MB").arg(peak_mb, 0, 'f', 0),
           QStringLiteral("400 MB"), peak_mb / 400.0, "< 1.0 (limit)");
    std::fprintf(stderr, "bench: exported %lld HEIC photos in %.1f s (%.2f s of processor time each)\n",
                 static_cast<long long>(count), run.seconds, run.cpu_seconds / static_cast<double>(count));
    return 0;
}

// --- pdf ------------------------------------------------------------------------------------------

struct PdfRun {
    double seconds = 0;
    int pieces = 0;
    qint64 pages = 0;
    long peak_kb = 0;         // our process
    long browser_peak_kb = 0; // the largest browser process
    double cpu_seconds = 0;   // of our process (the browser's escapes the accounting of its parent)
};

// The child's side: one PDF-only export of the generated conversation, timed, printed as one line.
int bench_pdf_run(const QString& backup_path, qint64 chat_id, const QString& out) {
    const std::optional<qb::BackupInfo> backup = qb::inspect_backup(backup_path);
    if (!backup) {
        die(QStringLiteral("the generated backup is not recognised"));
    }
    const qb::ConversationLoad load =
        qb::load_conversations(*backup, std::nullopt, out + QStringLiteral("/workspace"));
    qb::ExportRequest request =
        bench_request(*backup, load, chat_id, qb::EXPORT_FORMAT_PDF, out + QStringLiteral("/out"));
    qb::PdfPrintResult printed;
    request.print_pdf = [&](const QString& html, const QString& pdf) {
        printed = qb::_html_to_pdf_with(html, pdf, qb::find_browsers());
    };
    QElapsedTimer timer;
    timer.start();
    const QString published = qb::run_export_job(request);
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    if (!QFileInfo::exists(published + QStringLiteral("/conversation.pdf"))) {
        die(QStringLiteral("the export did not publish its PDF"));
    }
    qint64 pages = 0;
    for (int n : printed.piece_pages) {
        pages += n;
    }
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    std::printf("%.3f %d %lld %ld %ld %.3f\n", seconds, printed.pieces, static_cast<long long>(pages),
                self.ru_maxrss, children.ru_maxrss, cpu_seconds(self));
    return 0;
}

PdfRun run_pdf_child(const QString& data, const QByteArray& self, qint64 messages) {
    const GeneratedBackup generated =
        generate_backup(data + QStringLiteral("/export-%1").arg(messages), messages, 0, 0);
    QTemporaryDir work(data + QStringLiteral("/pdf-work-XXXXXX"));
    const QString result = work.filePath(QStringLiteral("result.txt"));
    const ChildRun run = run_child({self, data.toLocal8Bit(), "-", "pdf_run", generated.path.toLocal8Bit(),
                                    QByteArray::number(generated.chat_id), work.path().toLocal8Bit()},
                                   ChildIo{.stdout_path = result.toLocal8Bit()});
    QFile file(result);
    if (run.status != 0 || !file.open(QIODevice::ReadOnly)) {
        die(QStringLiteral("the PDF export of %1 messages failed (%2)").arg(messages).arg(run.status));
    }
    const QList<QByteArray> fields = file.readAll().trimmed().split(' ');
    if (fields.size() != 6) {
        die(QStringLiteral("unexpected output of the PDF export"));
    }
    PdfRun out;
    out.seconds = fields[0].toDouble();
    out.pieces = fields[1].toInt();
    out.pages = fields[2].toLongLong();
    out.peak_kb = fields[3].toLong();
    out.browser_peak_kb = fields[4].toLong();
    out.cpu_seconds = fields[5].toDouble();
    // Processor time tells what the wall time hides on a shared machine.
    std::fprintf(
        stderr,
        "bench: %lld messages: %.1f s (ours %.1f s of processor time), %d pieces, %lld pages, our peak "
        "%.0f MB, browser peak %.0f MB\n",
        static_cast<long long>(messages), out.seconds, out.cpu_seconds, out.pieces,
        static_cast<long long>(out.pages), static_cast<double>(out.peak_kb) / 1024.0,
        static_cast<double>(out.browser_peak_kb) / 1024.0);
    return out;
}

int bench_pdf(const QString& data, const QByteArray& self, qint64 small, qint64 large) {
    const PdfRun first = run_pdf_child(data, self, small);
    const PdfRun second = run_pdf_child(data, self, large);
    // Linear growth: the large export costs at most 1.2 times its share of messages (6 times the small
    // one for 5 times the messages).
    const double share = static_cast<double>(large) / static_cast<double>(small);
    report("pdf_small_seconds", secs(first.seconds), QStringLiteral("50 s"), first.seconds / 50.0, "<= 1.0");
    report("pdf_large_vs_small_per_msg", secs(second.seconds), secs(first.seconds * share),
           second.seconds / first.seconds / share, "<= 1.2");
    const double peak_mb = static_cast<double>(std::max(first.peak_kb, second.peak_kb)) / 1024.0;
    report("pdf_peak_memory", QStringLiteral("%1 MB").arg(peak_mb, 0, 'f', 0), QStringLiteral("300 MB"),
           peak_mb / 300.0, "< 1.0 (limit)");
    return 0;
}

// --- verify_memory ----------------------------------------------------------------------------------

// Verifying an index just under the 256 MB limit whose rows name files that are not there: every row
// becomes an entry of the report, the worst case for memory. The index is read as a stream, so the
// command's peak resident memory stays far below the index's size as text.
int bench_verify_memory(const QString& data, const QByteArray& cli) {
    const QString package = data + QStringLiteral("/large-index");
    const QString index = package + QStringLiteral("/Attachment_Index.csv");
    const QString done = package + QStringLiteral(".done");
    constexpr qint64 INDEX_BYTES = 250 * MB;
    if (!QFileInfo::exists(done)) {
        QDir(package).removeRecursively();
        QDir().mkpath(package + QStringLiteral("/Attachments"));
        QFile file(index);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            die(QStringLiteral("cannot write %1").arg(index));
        }
        QByteArray block(qb::CSV_UTF8_BOM);
        qb::append_csv_row(block,
                           {QStringLiteral("Attachment"), QStringLiteral("ExportedFile"),
                            QStringLiteral("OriginalName"), QStringLiteral("MessageDateTime"),
                            QStringLiteral("Direction"), QStringLiteral("Sender"), QStringLiteral("MimeType"),
                            QStringLiteral("Bytes"), QStringLiteral("SHA256"), QStringLiteral("MessageID")});
        const QString hash(64, u'a');
        qint64 written = 0;
        for (qint64 n = 1; written + block.size() < INDEX_BYTES; ++n) {
            const QString original = QStringLiteral("IMG_%1.HEIC").arg(n);
            qb::append_csv_row(block,
                               {qb::_evidence_id(n), qb::_evidence_name(n, original, {}), original,
                                QStringLiteral("2024-03-05 16:07:12 -0500"), QStringLiteral("Incoming"),
                                QStringLiteral("+15552001234"), QStringLiteral("image/heic"),
                                QStringLiteral("123456"), hash, QString::number(n)});
            if (block.size() > MB) {
                file.write(block);
                written += block.size();
                block.clear();
            }
        }
        file.write(block);
        file.close();
        QFile marker(done);
        if (!marker.open(QIODevice::WriteOnly)) {
            die(QStringLiteral("cannot write %1").arg(done));
        }
    }
    const ChildRun run = run_child({cli, "verify", package.toLocal8Bit(), "--quiet"});
    if (run.status != 1) {
        die(QStringLiteral("quillbrook-cli verify ended with %1, not 1 (attention required)")
                .arg(run.status));
    }
    const double peak_mb = static_cast<double>(run.peak_kb) / 1024.0;
    report("verify_250mb_index_peak_memory", QStringLiteral("%1 MB").arg(peak_mb, 0, 'f', 0),
           QStringLiteral("300 MB"), peak_mb / 300.0, "< 1.0 (limit)");
    std::fprintf(stderr, "bench: verified a %lld MB index in %.1f s\n",
                 static_cast<long long>(QFileInfo(index).size() / MB), run.seconds);
    return 0;
}

// --- arguments --------------------------------------------------------------------------------------

qint64 take(QStringList& args, const QString& name, qint64 fallback) {
    const qsizetype at = args.indexOf(name);
    if (at < 0 || at + 1 >= args.size()) {
        return fallback;
    }
    bool ok = false;
    const qint64 value = args.at(at + 1).toLongLong(&ok);
    args.remove(at, 2);
    if (!ok || value <= 0) {
        die(QStringLiteral("%1 needs a positive whole number").arg(name));
    }
    return value;
}

} // namespace

int main(int argc, char** argv) {
    // Message times are local: a zone with summer time costs what most users' zones cost.
    qputenv("TZ", "America/New_York");
    tzset();
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const qint64 messages = take(args, QStringLiteral("--messages"), 200000);
    const qint64 embed_mb = take(args, QStringLiteral("--embed-mb"), 1024);
    const qint64 verify_mb = take(args, QStringLiteral("--verify-mb"), 2048);
    const qint64 heic_count = take(args, QStringLiteral("--heic-photos"), 500);
    const qint64 pdf_small = take(args, QStringLiteral("--pdf-small"), 10000);
    const qint64 pdf_large = take(args, QStringLiteral("--pdf-large"), 50000);
    // The child of the pdf figure: DATA_DIR - pdf_run BACKUP CHAT WORK_DIR
    const bool pdf_child = args.size() == 6 && args[2] == QLatin1String("pdf_run");
    if (args.size() != 3 && !pdf_child) {
        std::fprintf(stderr, "usage: qb_bench_export DATA_DIR QUILLBROOK_CLI "
                             "export|export_relations|jsonl_memory|link_previews|export_memory|verify|"
                             "verify_memory|heic|heic_memory|pdf "
                             "[--messages N] [--embed-mb N] [--verify-mb N] [--heic-photos N] "
                             "[--pdf-small N] [--pdf-large N]\n");
        return 2;
    }
    const QString data = QDir(args[0]).absolutePath();
    const QByteArray cli = QFileInfo(args[1]).absoluteFilePath().toLocal8Bit();
    QDir().mkpath(data);
    // The command line and the job keep their workspaces inside the data folder, not the user's.
    const QString home = data + QStringLiteral("/home");
    QDir().mkpath(home);
    for (const char* name : {"HOME", "XDG_DATA_HOME", "LOCALAPPDATA", "APPDATA"}) {
        qputenv(name, home.toLocal8Bit());
    }
    try {
        if (pdf_child) {
            return bench_pdf_run(args[3], args[4].toLongLong(), args[5]);
        }
        if (args[2] == QLatin1String("export")) {
            return bench_export(data, messages);
        }
        if (args[2] == QLatin1String("export_relations")) {
            return bench_export_relations(data, cli, messages);
        }
        if (args[2] == QLatin1String("jsonl_memory")) {
            return bench_jsonl_memory(data, cli, messages);
        }
        if (args[2] == QLatin1String("link_previews")) {
            return bench_link_previews(data, cli);
        }
        if (args[2] == QLatin1String("export_memory")) {
            return bench_export_memory(data, cli, embed_mb);
        }
        if (args[2] == QLatin1String("verify")) {
            return bench_verify(data, verify_mb);
        }
        if (args[2] == QLatin1String("heic")) {
            return bench_heic(data);
        }
        if (args[2] == QLatin1String("heic_memory")) {
            return bench_heic_memory(data, cli, heic_count);
        }
        if (args[2] == QLatin1String("pdf")) {
            return bench_pdf(data, QFileInfo(app.applicationFilePath()).absoluteFilePath().toLocal8Bit(),
                             pdf_small, pdf_large);
        }
        if (args[2] == QLatin1String("verify_memory")) {
            return bench_verify_memory(data, cli);
        }
    } catch (const std::exception& error) {
        die(QString::fromLocal8Bit(error.what()));
    }
    die(QStringLiteral("unknown figure %1").arg(args[2]));
}
