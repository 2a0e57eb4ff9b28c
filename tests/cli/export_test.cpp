/*
 * Runs the built command line program's export, conversations and verify commands against backups
 * assembled in temporary homes, and checks the folders, files and messages they produce.
 * ExportCommand's SetUp writes a message database with two conversations, one attachment with its
 * stored file and one whose path is stored in two domains, then packs it into a backup. Each test
 * runs the program against that backup with the time zone fixed for the whole test. The helpers at
 * the end walk export folders into a map of file bytes keyed without the time-named folder, so
 * exports of two backups can be compared byte for byte.
 */
#include "exporter/csv_export.h"
#include "support/backup_builder.h"
#include "support/cli_run.h"
#include "support/fixtures/picture_builder.h"
#include "support/fixtures/related_conversation.h"
#include "support/fixtures/sms_db_builder.h"
#include "support/scoped_tz.h"
#include "support/shared_data.h"
#include "support/temp_home.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <map>

namespace qb {
namespace {

using test::CliRun;
using test::run_cli;

// Turns a local wall-clock time, in the zone in force, into a message date: milliseconds since the
// Unix epoch, minus a fixed offset, times one million. In New York, 2024-03-05 16:07 falls at
// offset -0500, which is why the CSV row below reads "2024-03-05 16:07:00 -0500".
qint64 apple_ns(int y, int mo, int d, int h, int mi) {
    return (QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::LocalTime).toMSecsSinceEpoch() - 978307200000LL) *
           1000000LL;
}

// Its name holds a placeholder, which every message must show as it stands.
const QString TWICE = QStringLiteral("Library/SMS/Attachments/bb/twice%1.jpg");

// A backup with two conversations, a picture, and one attachment stored twice (ambiguous).
class ExportCommand : public ::testing::Test {
protected:
    // The database is built in its own block, so the builder is finished and gone before the file
    // is read into the backup.
    void SetUp() override {
        const QString db = home.file(QStringLiteral("sms.db"));
        {
            test::SmsDbBuilder sms(db);
            const qint64 ann = sms.add_handle(QStringLiteral("+15551230001"));
            const qint64 bob = sms.add_handle(QStringLiteral("bob@example.com"));
            // The first chat has no display name. The second chat's name holds a colon and quotes,
            // which become underscores in its folder name.
            chat_ann = sms.add_chat(QStringLiteral("+15551230001"), {}, {ann});
            chat_bob = sms.add_chat(QStringLiteral("bob@example.com"), QStringLiteral("Bob: \"the builder\""),
                                    {bob});
            test::SmsMessageSpec m;
            m.handle_id = ann;
            m.date = apple_ns(2024, 3, 5, 16, 7);
            // The accented letter, emoji, comma and quotes exercise CSV quoting and UTF-8 output.
            m.text = QStringLiteral("Caf\u00e9 at 5? \U0001F600, \"ok\"");
            const qint64 first = sms.add_message(chat_ann, m);
            // This path matches the single MediaDomain file added to the backup below, whose
            // content is "abc".
            sms.add_attachment(first, {QStringLiteral("~/Library/SMS/Attachments/aa/IMG_1.JPG"),
                                       QStringLiteral("image/jpeg"), QStringLiteral("IMG_1.JPG"), 3});
            // The spec is reused: this message is sent by the owner two minutes later. The next
            // one keeps that date but comes from the second handle in the other chat.
            m.is_from_me = true;
            m.date = apple_ns(2024, 3, 5, 16, 9);
            m.text = QStringLiteral("Yes");
            sms.add_message(chat_ann, m);
            m.is_from_me = false;
            m.handle_id = bob;
            m.text = QStringLiteral("see attached");
            const qint64 bobs = sms.add_message(chat_bob, m);
            // This path matches two stored files below, one per domain, with different contents,
            // which is what makes the attachment ambiguous.
            sms.add_attachment(bobs, {QStringLiteral("~/") + TWICE, QStringLiteral("image/jpeg"),
                                      QStringLiteral("twice.jpg"), 3});
            sms.finish();
        }
        QFile file(db);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        test::BackupBuilder& backup = builder;
        // The colon and slash in this device name become underscores in the export folder's name,
        // as the startsWith check in the first test expects.
        backup.info(QStringLiteral("Device Name"), QStringLiteral("Ann: iPhone/15"));
        backup.add_file(QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db"), file.readAll());
        backup.add_file(QStringLiteral("MediaDomain"), QStringLiteral("Library/SMS/Attachments/aa/IMG_1.JPG"),
                        "abc");
        backup.add_file(QStringLiteral("MediaDomain"), TWICE, "one");
        backup.add_file(QStringLiteral("CameraRollDomain"), TWICE, "two");
        backup_path = home.file(QStringLiteral("Backups/00008110-TEST"));
        backup.write(backup_path);
        // The export root is not created here; several tests rely on it still being missing after
        // refused runs.
        out = home.file(QStringLiteral("Exports"));
    }

    // Every field is built before SetUp runs, so apple_ns there already sees this zone. As the
    // first field, it is also the last one destroyed.
    test::ScopedTimeZone tz{"America/New_York"};
    test::TempHome home;
    // A field rather than a local in SetUp, so the encryption test can write an encrypted copy of
    // the same contents.
    test::BackupBuilder builder;
    QString backup_path;
    QString out;
    // Chat ids returned by the database builder, filled in by SetUp and passed to --chat.
    qint64 chat_ann = 0;
    qint64 chat_bob = 0;
};

// Exports the first chat in every format with --package, then runs verify on the result:
// unchanged, with an edited transcript, and with changed, extra and missing attachment files.
TEST_F(ExportCommand, EveryFormatWithPackageThenVerify) {
    const CliRun run =
        run_cli({QStringLiteral("export"), backup_path, QStringLiteral("--chat"), QString::number(chat_ann),
                 QStringLiteral("--out"), out, QStringLiteral("--format"), QStringLiteral("all"),
                 QStringLiteral("--package")});
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("Publishing verified export...")));
    // The program prints the export folder on standard output; trimmed() drops the trailing
    // newline.
    const QString folder = run.out.trimmed();
    EXPECT_TRUE(folder.startsWith(out + QStringLiteral("/Backup - Ann_ iPhone_15 - ")));
    EXPECT_TRUE(folder.contains(QStringLiteral("/+15551230001/")));
    // Hidden entries are listed too, so a stray hidden file would break the exact comparison.
    // Sorting by QDir::Name makes the order fixed.
    QStringList files =
        QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    EXPECT_EQ(files,
              (QStringList{QStringLiteral("Attachment_Index.csv"), QStringLiteral("Attachments"),
                           QStringLiteral("Export_Manifest.csv"), QStringLiteral("Export_Notes.txt"),
                           QStringLiteral("compatibility_report.json"), QStringLiteral("conversation.csv"),
                           QStringLiteral("conversation.html"), QStringLiteral("conversation.pdf")}));
    const QByteArray pdf = test::read_file(folder + QStringLiteral("/conversation.pdf"));
    EXPECT_TRUE(pdf.startsWith("%PDF-"));
    EXPECT_TRUE(pdf.contains("/Type /Page") || pdf.contains("/Type/Page"));
    // The phone number is written as text for spreadsheets, and the notes (on standard error too) say so
    // for both of the chat's rows.
    EXPECT_TRUE(test::read_file(folder + QStringLiteral("/conversation.csv"))
                    .contains("2024-03-05 16:07:00 -0500,Them,'+15551230001,\"Caf\xC3\xA9 at 5? "
                              "\xF0\x9F\x98\x80, \"\"ok\"\"\"\r\n"));
    EXPECT_TRUE(run.err.contains(QStringLiteral("): ") + _spreadsheet_note(2) + u'\n'))
        << run.err.toStdString();

    CliRun verify = run_cli({QStringLiteral("verify"), folder, QStringLiteral("--quiet")});
    EXPECT_EQ(verify.exit_code, 0) << verify.out.toStdString();
    // The transcripts, the notes (the CSV wrote cells as text), the report and the index.
    EXPECT_TRUE(verify.out.contains(QStringLiteral("Transcript verified:   6\n")))
        << verify.out.toStdString();

    // An edited transcript is caught like an edited attachment, and named.
    const QString csv = folder + QStringLiteral("/conversation.csv");
    // The edit swaps a four-character word for four characters, so the file size stays the same
    // and only a content check can notice it. The original bytes are written back afterwards.
    const QByteArray original_csv = test::read_file(csv);
    test::write_file(csv, QByteArray(original_csv).replace("Them", "Me  "));
    verify = run_cli({QStringLiteral("verify"), folder, QStringLiteral("--quiet")});
    EXPECT_EQ(verify.exit_code, 1);
    EXPECT_TRUE(verify.out.contains(QStringLiteral("  MODIFIED: conversation.csv\n")))
        << verify.out.toStdString();
    test::write_file(csv, original_csv);

    // One changed byte, a missing file and an extra file are each reported.
    test::write_file(folder + QStringLiteral("/Attachments/ATT-0001_IMG_1.JPG"), "abd");
    test::write_file(folder + QStringLiteral("/Attachments/extra.txt"), "x");
    // Here verify is pointed at the Attachments folder alone; for the missing file below it is
    // pointed at the whole export.
    verify = run_cli(
        {QStringLiteral("verify"), folder + QStringLiteral("/Attachments"), QStringLiteral("--quiet")});
    EXPECT_EQ(verify.exit_code, 1);
    EXPECT_TRUE(verify.out.contains(QStringLiteral("  MODIFIED: ATT-0001_IMG_1.JPG\n")));
    EXPECT_TRUE(verify.out.contains(QStringLiteral("  UNEXPECTED FILE: extra.txt\n")));
    QFile::remove(folder + QStringLiteral("/Attachments/ATT-0001_IMG_1.JPG"));
    verify = run_cli({QStringLiteral("verify"), folder, QStringLiteral("--quiet")});
    EXPECT_EQ(verify.exit_code, 1);
    EXPECT_TRUE(verify.out.contains(QStringLiteral("  MISSING: ATT-0001_IMG_1.JPG\n")));
}

// A picture whose manifest row is there but whose stored file is not: the list counts it unavailable,
// and the export says so on standard error (even with --quiet) and in the transcript, with nothing in
// the package that could pass for it.
TEST_F(ExportCommand, AttachmentWithoutItsStoredFileIsReportedNotPackaged) {
    // A stored backup file sits in a folder named by the first two characters of its id, as the
    // path passed to remove shows.
    const QString id = test::backup_file_id(QStringLiteral("MediaDomain"),
                                            QStringLiteral("Library/SMS/Attachments/aa/IMG_1.JPG"));
    ASSERT_TRUE(QFile::remove(backup_path + u'/' + id.left(2) + u'/' + id));

    const CliRun list = run_cli({QStringLiteral("conversations"), backup_path, QStringLiteral("--json")});
    ASSERT_EQ(list.exit_code, 0) << list.err.toStdString();
    // The conversation list counts the attachment whose stored file is gone as unavailable.
    EXPECT_TRUE(list.out.contains(QStringLiteral("\"unavailable\": 1"))) << list.out.toStdString();

    const CliRun run =
        run_cli({QStringLiteral("export"), backup_path, QStringLiteral("--chat"), QString::number(chat_ann),
                 QStringLiteral("--out"), out, QStringLiteral("--format"), QStringLiteral("html"),
                 QStringLiteral("--package"), QStringLiteral("--quiet")});
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    // With --quiet, this note is the only text on standard error, and it is compared whole.
    EXPECT_EQ(run.err,
              QStringLiteral("Note (chat %1): 1 referenced attachment(s) were unavailable in this backup.\n")
                  .arg(chat_ann));
    const QString folder = run.out.trimmed();
    // The package holds no copy for the missing file.
    EXPECT_TRUE(QDir(folder + QStringLiteral("/Attachments")).isEmpty());
    EXPECT_TRUE(
        test::read_file(folder + QStringLiteral("/conversation.html"))
            .contains("[Attachment referenced by this message was unavailable in this backup: IMG_1.JPG]"));
}

// --format takes a comma list; json adds the JSON Lines file, whose lines each read as JSON.
TEST_F(ExportCommand, FormatListsChooseTheFiles) {
    // Each case pairs a --format value and whether --package is given with the exact, name-sorted
    // entry list expected in the export folder.
    const struct {
        const char* format;
        bool package;
        QStringList files;
    } cases[] = {
        {"json", false, {QStringLiteral("compatibility_report.json"), QStringLiteral("conversation.jsonl")}},
        {"html, json",
         false,
         {QStringLiteral("compatibility_report.json"), QStringLiteral("conversation.html"),
          QStringLiteral("conversation.jsonl")}},
        {"csv,json",
         true,
         {QStringLiteral("Attachment_Index.csv"), QStringLiteral("Attachments"),
          QStringLiteral("Export_Manifest.csv"), QStringLiteral("Export_Notes.txt"),
          QStringLiteral("compatibility_report.json"), QStringLiteral("conversation.csv"),
          QStringLiteral("conversation.jsonl")}},
        {"pdf+html",
         false,
         {QStringLiteral("compatibility_report.json"), QStringLiteral("conversation.html"),
          QStringLiteral("conversation.pdf")}},
    };
    for (const auto& c : cases) {
        // Names the format being tested in every assertion message inside this iteration.
        SCOPED_TRACE(c.format);
        // "html, json" checks that a space after the comma is accepted. compatibility_report.json
        // is expected in every case.
        QStringList args{
            QStringLiteral("export"), backup_path, QStringLiteral("--chat"),   QString::number(chat_ann),
            QStringLiteral("--out"),  out,         QStringLiteral("--format"), QString::fromLatin1(c.format),
            QStringLiteral("--quiet")};
        if (c.package) {
            args << QStringLiteral("--package");
        }
        const CliRun run = run_cli(args);
        ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
        const QString folder = run.out.trimmed();
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name),
                  c.files);
        if (!c.files.contains(QStringLiteral("conversation.jsonl"))) {
            continue;
        }
        // The file ends with a line feed, so splitting on '\n' leaves an empty last element. The
        // first element is the export header, and the elements between are messages.
        const QList<QByteArray> lines =
            test::read_file(folder + QStringLiteral("/conversation.jsonl")).split('\n');
        // At the least, the header and the empty tail.
        ASSERT_GE(lines.size(), 2);
        EXPECT_TRUE(lines.last().isEmpty()) << "every line ends with a line feed";
        EXPECT_TRUE(lines.first().startsWith("{\"record\":\"export\",\"schema\":\"quillbrook-conversation\","
                                             "\"schema_version\":1,"));
        // mid(1, size - 2) skips the header and the empty tail; for example, 5 elements give
        // elements 1 to 3.
        for (const QByteArray& line : lines.mid(1, lines.size() - 2)) {
            EXPECT_TRUE(line.startsWith("{\"record\":\"message\",")) << line.toStdString();
        }
        if (c.package) {
            // The manifest lists the JSON Lines file on a row that follows a CR LF, so not on its
            // first line.
            EXPECT_TRUE(test::read_file(folder + QStringLiteral("/Export_Manifest.csv"))
                            .contains("\r\nconversation.jsonl,"));
            // Inside a package, the message with the attachment gives the file's path within the
            // package.
            EXPECT_TRUE(lines.join('\n').contains("\"package_path\":\"Attachments/ATT-0001_IMG_1.JPG\""));
        }
    }
}

// One attachment matches two stored files, so exporting all chats is refused until --choose
// settles it. The test then tries a skip, a chosen stored file, and an id taken from nowhere, in
// that order.
TEST_F(ExportCommand, AmbiguousAttachmentsNeedAChoice) {
    const QStringList base = {QStringLiteral("export"),
                              backup_path,
                              QStringLiteral("--all"),
                              QStringLiteral("--out"),
                              out,
                              QStringLiteral("--format"),
                              QStringLiteral("html"),
                              QStringLiteral("--quiet")};
    // Without --choose the run exits with 2 and prints the count of open choices, a ready-made
    // --choose line, and each ambiguous path with its chat.
    CliRun run = run_cli(base);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_TRUE(run.err.contains(
        QStringLiteral("1 ambiguous attachment match(es) still need a choice before final export.")));
    // The path is printed with its %1 as it stands, so the expected text uses TWICE without
    // formatting it.
    EXPECT_TRUE(run.err.contains(QStringLiteral("--choose ") + TWICE + u'='));
    EXPECT_TRUE(run.err.contains(QStringLiteral("  ") + TWICE + QStringLiteral(" (chat %1)\n").arg(chat_bob)))
        << run.err.toStdString();
    // Nothing is written, not even the export root.
    EXPECT_FALSE(QFileInfo::exists(out)) << "nothing is exported while a choice is missing";

    // "path=skip" leaves the attachment out, and both conversations are then exported.
    run = run_cli(base + QStringList{QStringLiteral("--choose"), TWICE + QStringLiteral("=skip")});
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    const QStringList folders = run.out.trimmed().split(u'\n');
    ASSERT_EQ(folders.size(), 2) << "one folder per conversation";
    // The display name's colon and quotes turn into underscores in the folder name. value(0) gives
    // an empty string when no folder matches, which the next check catches.
    const QString bob_folder = folders.filter(QStringLiteral("/Bob_ _the builder_/")).value(0);
    ASSERT_FALSE(bob_folder.isEmpty()) << run.out.toStdString();
    EXPECT_TRUE(test::read_file(bob_folder + QStringLiteral("/conversation.html"))
                    .contains("[Attachment excluded by user after candidate review: twice.jpg]"));

    // Choosing by stored file id puts the CameraRollDomain copy, whose content is "two", into the
    // package instead of the MediaDomain copy.
    const QString camera_id = test::backup_file_id(QStringLiteral("CameraRollDomain"), TWICE);
    run = run_cli({QStringLiteral("export"), backup_path, QStringLiteral("--chat"), QString::number(chat_bob),
                   QStringLiteral("--out"), out, QStringLiteral("--format"), QStringLiteral("html"),
                   QStringLiteral("--package"), QStringLiteral("--choose"), TWICE + u'=' + camera_id});
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    EXPECT_EQ(test::read_file(run.out.trimmed() + QStringLiteral("/Attachments/ATT-0001_twice.jpg")),
              QByteArray("two"));

    // An id that was not taken from the listed candidates is refused with exit 2.
    run = run_cli({QStringLiteral("export"), backup_path, QStringLiteral("--chat"), QString::number(chat_bob),
                   QStringLiteral("--out"), out, QStringLiteral("--choose"),
                   TWICE + QStringLiteral("=0123abcd")});
    EXPECT_EQ(run.exit_code, 2);
}

// Exports both chats of an encrypted copy of the same backup, with the password on standard input.
// It checks that the backup is unlocked only once for both chats.
TEST_F(ExportCommand, AllConversationsOfAnEncryptedBackupUnlockItOnce) {
    test::BackupEncryption encryption;
    // The password holds a space and a non-ASCII letter; it is sent as UTF-8 followed by a
    // newline.
    encryption.password = QStringLiteral("pa55 w\u00f6rd");
    // builder still holds SetUp's contents, so the encrypted backup has the same two chats.
    const QString encrypted = builder.encrypt(encryption).write(home.file(QStringLiteral("Encrypted"))).path;
    const CliRun run =
        run_cli({QStringLiteral("export"), encrypted, QStringLiteral("--all"), QStringLiteral("--out"), out,
                 QStringLiteral("--format"), QStringLiteral("csv"), QStringLiteral("--no-attachments"),
                 QStringLiteral("--password-stdin")},
                QStringLiteral("pa55 w\u00f6rd\n").toUtf8());
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    EXPECT_EQ(run.out.trimmed().split(u'\n').size(), 2) << "one folder per conversation";
    EXPECT_EQ(run.err.count(QStringLiteral("Unlocking the encrypted backup...")), 1) << run.err.toStdString();
}

// --no-heic-pictures leaves a HEIC photo as its link alone, and changes nothing else in the document.
TEST(ExportHeicPictures, OnByDefaultAndOffByOption) {
    test::ScopedTimeZone tz{"America/New_York"};
    test::TempHome home;
    const QString db = home.file(QStringLiteral("sms.db"));
    qint64 chat = 0;
    {
        test::SmsDbBuilder sms(db);
        const qint64 ann = sms.add_handle(QStringLiteral("+15551230001"));
        chat = sms.add_chat(QStringLiteral("+15551230001"), {}, {ann});
        test::SmsMessageSpec m;
        m.handle_id = ann;
        m.date = apple_ns(2024, 3, 5, 16, 7);
        m.text = QStringLiteral("look");
        // The attachment is tied to the message id that add_message returns.
        sms.add_attachment(sms.add_message(chat, m),
                           {QStringLiteral("~/Library/SMS/Attachments/aa/IMG_7.HEIC"),
                            QStringLiteral("image/heic"), QStringLiteral("IMG_7.HEIC"), 0});
        sms.finish();
    }
    test::BackupBuilder backup;
    backup.add_file(QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db"), test::read_file(db));
    backup.add_file(QStringLiteral("MediaDomain"), QStringLiteral("Library/SMS/Attachments/aa/IMG_7.HEIC"),
                    test::make_heic(test::HeicSpec{}));
    const QString backup_path = home.file(QStringLiteral("Backups/00008110-HEIC"));
    backup.write(backup_path);

    // Indexed by the bool: documents[1] is the export with pictures and documents[0] the one with
    // --no-heic-pictures.
    QString documents[2];
    for (const bool pictures : {true, false}) {
        QStringList args{QStringLiteral("export"),   backup_path,
                         QStringLiteral("--chat"),   QString::number(chat),
                         QStringLiteral("--out"),    home.file(QStringLiteral("Exports")),
                         QStringLiteral("--format"), QStringLiteral("html"),
                         QStringLiteral("--quiet")};
        if (!pictures) {
            args << QStringLiteral("--no-heic-pictures");
        }
        const CliRun run = run_cli(args);
        ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
        documents[pictures] =
            QString::fromUtf8(test::read_file(run.out.trimmed() + QStringLiteral("/conversation.html")));
    }
    // An inline JPEG as a data URI, the form the picture takes in the HTML.
    static const QRegularExpression picture(
        QStringLiteral("<img src=\"data:image/jpeg;base64,[A-Za-z0-9+/=]+\">"));
    EXPECT_EQ(documents[1].count(picture), 1);
    EXPECT_EQ(documents[0].count(picture), 0);
    // remove() changes documents[1] in place. With its one picture taken out, it must equal the
    // other document exactly.
    EXPECT_EQ(documents[1].remove(picture), documents[0]);
}

// Each refused set of arguments must exit with 2 and start standard error with its message, and
// none of them may create the export root.
TEST_F(ExportCommand, BadUsageIsRefusedBeforeAnythingHappens) {
    // The cases cover --chat together with --all, a missing --out, a date not in YYYY-MM-DD form,
    // From after To, an unknown format, an empty item in the format list, a non-number context,
    // and --package with --no-attachments.
    const struct {
        QStringList args;
        const char* message;
    } cases[] = {
        {{QStringLiteral("--all"), QStringLiteral("--chat"), QStringLiteral("1"), QStringLiteral("--out"),
          out},
         "Give either --chat ID (one or more) or --all."},
        {{QStringLiteral("--all")}, "Missing --out DIR."},
        {{QStringLiteral("--all"), QStringLiteral("--out"), out, QStringLiteral("--from"),
          QStringLiteral("5/3/2024")},
         "--from needs a date written as YYYY-MM-DD."},
        {{QStringLiteral("--all"), QStringLiteral("--out"), out, QStringLiteral("--from"),
          QStringLiteral("2024-03-06"), QStringLiteral("--to"), QStringLiteral("2024-03-05")},
         "The From date must be on or before the To date."},
        {{QStringLiteral("--all"), QStringLiteral("--out"), out, QStringLiteral("--format"),
          QStringLiteral("docx")},
         "--format takes a comma list of pdf, html, csv and json (or pdf+html, all)."},
        {{QStringLiteral("--all"), QStringLiteral("--out"), out, QStringLiteral("--format"),
          QStringLiteral("html,,csv")},
         "--format takes a comma list of pdf, html, csv and json (or pdf+html, all)."},
        {{QStringLiteral("--all"), QStringLiteral("--out"), out, QStringLiteral("--context"),
          QStringLiteral("many")},
         "--context needs a whole number from 0 to 50."},
        {{QStringLiteral("--all"), QStringLiteral("--out"), out, QStringLiteral("--package"),
          QStringLiteral("--no-attachments")},
         "--package copies the attachments; it cannot go with --no-attachments."},
    };
    for (const auto& c : cases) {
        const CliRun run = run_cli(QStringList{QStringLiteral("export"), backup_path} + c.args);
        EXPECT_EQ(run.exit_code, 2);
        // Only the start of standard error is compared, so any text after the message does not
        // matter.
        EXPECT_TRUE(run.err.startsWith(QString::fromUtf8(c.message))) << run.err.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(out));

    // A backup path that does not exist is refused with the same exit code, and still nothing is
    // created.
    const CliRun missing = run_cli({QStringLiteral("export"), home.file(QStringLiteral("nope")),
                                    QStringLiteral("--all"), QStringLiteral("--out"), out});
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_FALSE(QFileInfo::exists(out));
}

} // namespace
} // namespace qb

namespace qb {
namespace {

// The transcript files of every exported conversation, by conversation folder, export (in the order made)
// and file name: the export times that name the folders are left out.
std::map<QString, QByteArray> exported_files(const QString& out) {
    std::map<QString, QByteArray> files;
    for (const QFileInfo& backup : QDir(out).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        for (const QFileInfo& conversation :
             QDir(backup.filePath()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QFileInfoList times =
                QDir(conversation.filePath()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
            // i counts from 0 in name order, so two exports of one conversation get keys with /0/
            // and /1/.
            for (qsizetype i = 0; i < times.size(); ++i) {
                for (const QFileInfo& file : QDir(times[i].filePath()).entryInfoList(QDir::Files)) {
                    if (file.fileName() == QLatin1String("compatibility_report.json")) {
                        continue; // describes the database, which differs
                    }
                    files[conversation.fileName() + QStringLiteral("/%1/").arg(i) + file.fileName()] =
                        test::read_file(file.filePath());
                }
            }
        }
    }
    return files;
}

// Copies every file, hidden ones included, from one tree into another and creates folders as
// needed. Each target is to plus the part of the path after from, so from/a/b becomes to/a/b;
// folders with no files are not copied.
void copy_tree(const QString& from, const QString& to) {
    QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = to + file.mid(from.size());
        QDir().mkpath(QFileInfo(target).absolutePath());
        // A failed ASSERT in this void function ends only the copy; the calling test goes on.
        ASSERT_TRUE(QFile::copy(file, target)) << target.toStdString();
    }
}

// The sample backup (every kind of reaction, reply, edit, unsent message and effect) exported with
// --plain-messages gives the files of a database without any relation columns, byte for byte; without
// the option those relations are shown.
TEST(ExportPlainMessages, SampleBackupAsAPlainExport) {
    test::ScopedTimeZone tz{"America/New_York"};
    test::TempHome home;
    QProcess make;
    // The sample tool prints the backup's path on standard output, which is read below.
    make.start(test::binary_dir() + QStringLiteral("/tools/qb_make_sample_backup"),
               {home.file(QStringLiteral("s"))});
    ASSERT_TRUE(make.waitForFinished(120000));
    ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().toStdString();
    const QString sample = QString::fromUtf8(make.readAllStandardOutput()).trimmed();
    const QString older = home.file(QStringLiteral("older/backup"));
    copy_tree(sample, older);
    const QString stored =
        test::backup_file_id(QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db"));
    // Only the copy's stored database loses its relation columns; the sample stays as the tool
    // made it.
    test::strip_relation_columns(older + u'/' + stored.left(2) + u'/' + stored);

    // The attachment stored twice needs a choice: the first candidate the command lists.
    const CliRun listing =
        run_cli({QStringLiteral("export"), sample, QStringLiteral("--all"), QStringLiteral("--out"),
                 home.file(QStringLiteral("none")), QStringLiteral("--quiet")});
    // The regex captures the first "path=id" pair followed by a space in the refused run's
    // standard error.
    static const QRegularExpression first_choice(QStringLiteral("--choose (.*=[0-9a-f]+) "));
    const QRegularExpressionMatch choice = first_choice.match(listing.err);
    ASSERT_TRUE(choice.hasMatch()) << listing.err.toStdString();
    // Exports every chat of a backup to HTML and to CSV, each into its own subfolder of out, using
    // the chosen candidate, and merges both file maps. std::map::merge keeps the entry already
    // present when a key repeats.
    const auto export_all = [&](const QString& backup, const QString& out, bool plain) {
        std::map<QString, QByteArray> files;
        for (const char* format : {"html", "csv"}) {
            QStringList args = {QStringLiteral("export"),
                                backup,
                                QStringLiteral("--all"),
                                QStringLiteral("--out"),
                                out + u'/' + QLatin1String(format),
                                QStringLiteral("--format"),
                                QLatin1String(format),
                                QStringLiteral("--choose"),
                                choice.captured(1),
                                QStringLiteral("--quiet")};
            if (plain) {
                args << QStringLiteral("--plain-messages");
            }
            const CliRun run = run_cli(args);
            EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
            files.merge(exported_files(out + u'/' + QLatin1String(format)));
        }
        return files;
    };
    const auto plain = export_all(sample, home.file(QStringLiteral("plain")), true);
    // Both exports of the stripped copy, with and without the option, must match the sample's
    // plain export byte for byte, name for name.
    for (const bool option : {false, true}) {
        const auto older_files = export_all(older, home.file(QStringLiteral("older-%1").arg(option)), option);
        // Equal sizes, together with every plain name being found, mean the two key sets are the
        // same.
        ASSERT_EQ(plain.size(), older_files.size());
        for (const auto& [name, bytes] : plain) {
            const auto other = older_files.find(name);
            ASSERT_NE(other, older_files.end()) << name.toStdString();
            EXPECT_TRUE(other->second == bytes) << name.toStdString();
        }
    }

    // Without the option, the sample's relations must appear in the HTML of the Camping trip
    // conversation.
    const auto shown = export_all(sample, home.file(QStringLiteral("shown")), false);
    // Takes the first matching HTML entry in key order, which is that conversation's first export.
    const auto camping = std::find_if(shown.begin(), shown.end(), [](const auto& entry) {
        return entry.first.startsWith(QStringLiteral("Camping trip")) &&
               entry.first.contains(u"conversation.html");
    });
    ASSERT_NE(camping, shown.end());
    for (const char* piece : {"class=\"chip removed\"", "class=\"quote\"", "Earlier version",
                              "unsent a message", "Sent with Slam", "<div class=\"msgrow line\">"}) {
        EXPECT_TRUE(camping->second.contains(piece)) << piece;
    }
}

} // namespace
} // namespace qb
