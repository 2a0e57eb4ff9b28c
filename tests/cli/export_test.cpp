#include "exporter/csv_export.h"
#include "support/backup_builder.h"
#include "support/cli_run.h"
#include "support/fixtures/picture_builder.h"
#include "support/fixtures/sms_db_builder.h"
#include "support/scoped_tz.h"
#include "support/shared_data.h"
#include "support/temp_home.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace qb {
namespace {

using test::CliRun;
using test::run_cli;

qint64 apple_ns(int y, int mo, int d, int h, int mi) {
    return (QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::LocalTime).toMSecsSinceEpoch() - 978307200000LL) *
           1000000LL;
}

// Its name holds a placeholder, which every message must show as it stands.
const QString TWICE = QStringLiteral("Library/SMS/Attachments/bb/twice%1.jpg");

// A backup with two conversations, a picture, and one attachment stored twice (ambiguous).
class ExportCommand : public ::testing::Test {
protected:
    void SetUp() override {
        const QString db = home.file(QStringLiteral("sms.db"));
        {
            test::SmsDbBuilder sms(db);
            const qint64 ann = sms.add_handle(QStringLiteral("+15551230001"));
            const qint64 bob = sms.add_handle(QStringLiteral("bob@example.com"));
            chat_ann = sms.add_chat(QStringLiteral("+15551230001"), {}, {ann});
            chat_bob = sms.add_chat(QStringLiteral("bob@example.com"), QStringLiteral("Bob: \"the builder\""),
                                    {bob});
            test::SmsMessageSpec m;
            m.handle_id = ann;
            m.date = apple_ns(2024, 3, 5, 16, 7);
            m.text = QStringLiteral("Caf\u00e9 at 5? \U0001F600, \"ok\"");
            const qint64 first = sms.add_message(chat_ann, m);
            sms.add_attachment(first, {QStringLiteral("~/Library/SMS/Attachments/aa/IMG_1.JPG"),
                                       QStringLiteral("image/jpeg"), QStringLiteral("IMG_1.JPG"), 3});
            m.is_from_me = true;
            m.date = apple_ns(2024, 3, 5, 16, 9);
            m.text = QStringLiteral("Yes");
            sms.add_message(chat_ann, m);
            m.is_from_me = false;
            m.handle_id = bob;
            m.text = QStringLiteral("see attached");
            const qint64 bobs = sms.add_message(chat_bob, m);
            sms.add_attachment(bobs, {QStringLiteral("~/") + TWICE, QStringLiteral("image/jpeg"),
                                      QStringLiteral("twice.jpg"), 3});
            sms.finish();
        }
        QFile file(db);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        test::BackupBuilder& backup = builder;
        backup.info(QStringLiteral("Device Name"), QStringLiteral("Ann: iPhone/15"));
        backup.add_file(QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db"), file.readAll());
        backup.add_file(QStringLiteral("MediaDomain"), QStringLiteral("Library/SMS/Attachments/aa/IMG_1.JPG"),
                        "abc");
        backup.add_file(QStringLiteral("MediaDomain"), TWICE, "one");
        backup.add_file(QStringLiteral("CameraRollDomain"), TWICE, "two");
        backup_path = home.file(QStringLiteral("Backups/00008110-TEST"));
        backup.write(backup_path);
        out = home.file(QStringLiteral("Exports"));
    }

    test::ScopedTimeZone tz{"America/New_York"};
    test::TempHome home;
    test::BackupBuilder builder;
    QString backup_path;
    QString out;
    qint64 chat_ann = 0;
    qint64 chat_bob = 0;
};

TEST_F(ExportCommand, EveryFormatWithPackageThenVerify) {
    const CliRun run =
        run_cli({QStringLiteral("export"), backup_path, QStringLiteral("--chat"), QString::number(chat_ann),
                 QStringLiteral("--out"), out, QStringLiteral("--format"), QStringLiteral("all"),
                 QStringLiteral("--package")});
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("Publishing verified export...")));
    const QString folder = run.out.trimmed();
    EXPECT_TRUE(folder.startsWith(out + QStringLiteral("/Backup - Ann_ iPhone_15 - ")));
    EXPECT_TRUE(folder.contains(QStringLiteral("/+15551230001/")));
    QStringList files =
        QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    EXPECT_EQ(files,
              (QStringList{QStringLiteral("Attachment_Index.csv"), QStringLiteral("Attachments"),
                           QStringLiteral("Export_Notes.txt"), QStringLiteral("compatibility_report.json"),
                           QStringLiteral("conversation.csv"), QStringLiteral("conversation.html"),
                           QStringLiteral("conversation.pdf")}));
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

    // One changed byte, a missing file and an extra file are each reported.
    test::write_file(folder + QStringLiteral("/Attachments/ATT-0001_IMG_1.JPG"), "abd");
    test::write_file(folder + QStringLiteral("/Attachments/extra.txt"), "x");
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
    const QString id = test::backup_file_id(QStringLiteral("MediaDomain"),
                                            QStringLiteral("Library/SMS/Attachments/aa/IMG_1.JPG"));
    ASSERT_TRUE(QFile::remove(backup_path + u'/' + id.left(2) + u'/' + id));

    const CliRun list = run_cli({QStringLiteral("conversations"), backup_path, QStringLiteral("--json")});
    ASSERT_EQ(list.exit_code, 0) << list.err.toStdString();
    EXPECT_TRUE(list.out.contains(QStringLiteral("\"unavailable\": 1"))) << list.out.toStdString();

    const CliRun run =
        run_cli({QStringLiteral("export"), backup_path, QStringLiteral("--chat"), QString::number(chat_ann),
                 QStringLiteral("--out"), out, QStringLiteral("--format"), QStringLiteral("html"),
                 QStringLiteral("--package"), QStringLiteral("--quiet")});
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    EXPECT_EQ(run.err,
              QStringLiteral("Note (chat %1): 1 referenced attachment(s) were unavailable in this backup.\n")
                  .arg(chat_ann));
    const QString folder = run.out.trimmed();
    EXPECT_TRUE(QDir(folder + QStringLiteral("/Attachments")).isEmpty());
    EXPECT_TRUE(
        test::read_file(folder + QStringLiteral("/conversation.html"))
            .contains("[Attachment referenced by this message was unavailable in this backup: IMG_1.JPG]"));
}

TEST_F(ExportCommand, AmbiguousAttachmentsNeedAChoice) {
    const QStringList base = {QStringLiteral("export"),
                              backup_path,
                              QStringLiteral("--all"),
                              QStringLiteral("--out"),
                              out,
                              QStringLiteral("--format"),
                              QStringLiteral("html"),
                              QStringLiteral("--quiet")};
    CliRun run = run_cli(base);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_TRUE(run.err.contains(
        QStringLiteral("1 ambiguous attachment match(es) still need a choice before final export.")));
    EXPECT_TRUE(run.err.contains(QStringLiteral("--choose ") + TWICE + u'='));
    EXPECT_TRUE(run.err.contains(QStringLiteral("  ") + TWICE + QStringLiteral(" (chat %1)\n").arg(chat_bob)))
        << run.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(out)) << "nothing is exported while a choice is missing";

    run = run_cli(base + QStringList{QStringLiteral("--choose"), TWICE + QStringLiteral("=skip")});
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    const QStringList folders = run.out.trimmed().split(u'\n');
    ASSERT_EQ(folders.size(), 2) << "one folder per conversation";
    const QString bob_folder = folders.filter(QStringLiteral("/Bob_ _the builder_/")).value(0);
    ASSERT_FALSE(bob_folder.isEmpty()) << run.out.toStdString();
    EXPECT_TRUE(test::read_file(bob_folder + QStringLiteral("/conversation.html"))
                    .contains("[Attachment excluded by user after candidate review: twice.jpg]"));

    const QString camera_id = test::backup_file_id(QStringLiteral("CameraRollDomain"), TWICE);
    run = run_cli({QStringLiteral("export"), backup_path, QStringLiteral("--chat"), QString::number(chat_bob),
                   QStringLiteral("--out"), out, QStringLiteral("--format"), QStringLiteral("html"),
                   QStringLiteral("--package"), QStringLiteral("--choose"), TWICE + u'=' + camera_id});
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    EXPECT_EQ(test::read_file(run.out.trimmed() + QStringLiteral("/Attachments/ATT-0001_twice.jpg")),
              QByteArray("two"));

    run = run_cli({QStringLiteral("export"), backup_path, QStringLiteral("--chat"), QString::number(chat_bob),
                   QStringLiteral("--out"), out, QStringLiteral("--choose"),
                   TWICE + QStringLiteral("=0123abcd")});
    EXPECT_EQ(run.exit_code, 2);
}

TEST_F(ExportCommand, AllConversationsOfAnEncryptedBackupUnlockItOnce) {
    test::BackupEncryption encryption;
    encryption.password = QStringLiteral("pa55 w\u00f6rd");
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
    static const QRegularExpression picture(
        QStringLiteral("<img src=\"data:image/jpeg;base64,[A-Za-z0-9+/=]+\">"));
    EXPECT_EQ(documents[1].count(picture), 1);
    EXPECT_EQ(documents[0].count(picture), 0);
    EXPECT_EQ(documents[1].remove(picture), documents[0]);
}

TEST_F(ExportCommand, BadUsageIsRefusedBeforeAnythingHappens) {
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
         "--format must be one of: pdf, html, pdf+html, csv, all."},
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
        EXPECT_TRUE(run.err.startsWith(QString::fromUtf8(c.message))) << run.err.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(out));

    const CliRun missing = run_cli({QStringLiteral("export"), home.file(QStringLiteral("nope")),
                                    QStringLiteral("--all"), QStringLiteral("--out"), out});
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_FALSE(QFileInfo::exists(out));
}

} // namespace
} // namespace qb
