/*
 * Runs the CLI's backups, info, conversations, export and verify commands against backups in the
 * older Manifest.mbdb index format. The parameterized suite builds an iPhone backup with two
 * conversations and two attachments, once plain and once encrypted, and follows it from the backup
 * list to verified export packages. Two further tests use real databases found through the data
 * macro and skip otherwise: an iOS 5 database with its WAL and shared-memory files, and a real
 * encrypted iOS 9 backup. In the iOS 9 test the Messages database gets new rows and is encrypted
 * again under its own file key, which is derived in the test from the keybag and the index. Dates
 * are checked in a fixed time zone, so the expected offsets hold on any machine.
 */
#include "backup/encrypted/keybag.h"
#include "backup/mbdb.h"
#include "common/plist.h"
#include "common/sqlite.h"
#include "support/backup_builder.h"
#include "support/cli_run.h"
#include "support/fixtures/sms_db_builder.h"
#include "support/scoped_tz.h"
#include "support/shared_data.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

// Backups made by iOS 4 to 9 (Manifest.mbdb), plain and encrypted, through every command.
namespace qb {
namespace {

using Json = nlohmann::ordered_json;
using test::CliRun;
using test::run_cli;

// Used only by the encrypted variant, both to encrypt the built backup and to answer the program
// on standard input.
const QString PASSWORD = QStringLiteral("old pass");

QString u(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// An export folder holds its conversation in conversation.csv; the export run prints that folder's
// path, which is passed in here.
QString csv_of(const QString& export_folder) {
    return QString::fromUtf8(test::read_file(export_folder + QStringLiteral("/conversation.csv")));
}

// The bool parameter selects the encrypted variant; the whole flow below runs once with it false
// and once with it true.
class LegacyCommands : public ::testing::TestWithParam<bool> {
protected:
    bool encrypted() const { return GetParam(); }

    // Only the encrypted variant adds --password-stdin and pipes the password plus a newline; the
    // plain variant sends no input at all.
    CliRun cli(QStringList args) const {
        if (encrypted()) {
            args.append(u("--password-stdin"));
        }
        return run_cli(args, encrypted() ? PASSWORD.toUtf8() + '\n' : QByteArray());
    }

    // An iPhone 6 on iOS 9.3.6: two conversations in the iOS 9 layout, a picture and a voice note.
    QString write_backup() {
        // The Messages database is built as a separate file first, then read into the backup once
        // the inner block has ended the builder's life.
        const QString sms_path = home.file(QStringLiteral("work/sms.db"));
        QDir().mkpath(home.file(QStringLiteral("work")));
        test::BackupBuilder builder;
        builder.index_format(test::IndexFormat::Mbdb)
            .info(QStringLiteral("Device Name"), u("Old iPhone"))
            .info(QStringLiteral("Product Version"), u("9.3.6"))
            .info(QStringLiteral("Product Type"), u("iPhone7,2"));
        {
            test::SmsDbBuilder sms(sms_path, test::SmsSchema::Ios9);
            // Only the first handle names a service; the second one is left at the builder's
            // default.
            const qint64 ann = sms.add_handle(u("+15550001111"), u("SMS"));
            const qint64 ben = sms.add_handle(u("ben@example.com"));
            const qint64 one = sms.add_chat(u("+15550001111"), {}, {ann}, u("SMS"));
            const qint64 two = sms.add_chat(u("ben@example.com"), {}, {ben});
            const struct {
                qint64 chat;
                qint64 handle;
                qint64 seconds; // since 2001, as iOS 9 stores them
                const char* text;
                const char* attachment;
            } rows[] = {
                {one, ann, 450000000, "Old times", nullptr},
                {one, ann, 450000060, "A picture", "Library/SMS/Attachments/0c/12/A1/IMG_0042.JPG"},
                {two, ben, 450000120, "Listen", "Library/SMS/Attachments/0d/13/B2/Audio Message.caf"},
            };
            for (const auto& r : rows) {
                test::SmsMessageSpec spec;
                spec.text = u(r.text);
                spec.handle_id = r.handle;
                spec.date = r.seconds;
                const qint64 id = sms.add_message(r.chat, spec);
                // Only two of the three messages have an attachment, one in each chat, which is
                // why each conversation later reports one attachment referenced and one available.
                if (r.attachment != nullptr) {
                    const QString relative = u(r.attachment);
                    // The content is the relative path repeated 300 times, so its size is 300
                    // times the path length, and the export can be compared byte for byte.
                    const QByteArray content = relative.toUtf8().repeated(300);
                    sms.add_attachment(
                        id,
                        {QStringLiteral("~/") + relative, {}, relative.section(u'/', -1), content.size()});
                    // The same bytes are stored in MediaDomain under the relative path, so the
                    // export can find the attachment in the backup.
                    builder.add_file(u("MediaDomain"), relative, content);
                }
            }
        }
        builder.add_file(u("HomeDomain"), u("Library/SMS/sms.db"), test::read_file(sms_path));
        // A folder entry gets its own index row but is not a file, so manifest_rows stays at 3.
        builder.add_folder(u("MediaDomain"), u("Library/SMS/Attachments"));
        if (encrypted()) {
            // Only ten iterations are used for the password's key derivation.
            builder.encrypt({.password = PASSWORD, .iterations = 10});
        }
        // Written under Backups so that backups --root finds exactly one backup there.
        return builder.write(home.file(QStringLiteral("Backups/old-iphone"))).path;
    }

    // New York time gives -05:00 in March and -04:00 in April, which the real-data dates below
    // depend on.
    test::ScopedTimeZone tz{"America/New_York"};
    test::TempHome home;
};

TEST_P(LegacyCommands, FromTheBackupListToAVerifiedPackage) {
    const QString backup = write_backup();

    // The listing is run without a password even in the encrypted variant, and it still reports
    // the version and the encrypted flag.
    CliRun run = run_cli({u("backups"), u("--root"), home.file(u("Backups")), u("--json")});
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    const Json list = Json::parse(run.out.toStdString());
    ASSERT_EQ(list.size(), 1U);
    EXPECT_EQ(list[0]["format"], "mbdb");
    EXPECT_EQ(list[0]["ios_version"], "9.3.6");
    EXPECT_EQ(list[0]["encrypted"], encrypted());
    run = run_cli({u("backups"), u("--root"), home.file(u("Backups"))});
    EXPECT_TRUE(run.out.contains(u(" 9.3.6 (older backup format) "))) << run.out.toStdString();

    run = cli({u("info"), backup, u("--json")});
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    const Json info = Json::parse(run.out.toStdString());
    EXPECT_EQ(info["backup"]["format"], "mbdb");
    EXPECT_EQ(info["manifest_rows"], 3) << "the database and two attachments; the folder is no file";
    EXPECT_EQ(info["messages_validation"]["message_count"], 3);

    run = cli({u("conversations"), backup, u("--json")});
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    const Json conversations = Json::parse(run.out.toStdString())["conversations"];
    ASSERT_EQ(conversations.size(), 2U);
    for (const Json& c : conversations) {
        EXPECT_EQ(c["index"]["referenced"], 1) << c.dump();
        EXPECT_EQ(c["index"]["available"], 1) << c.dump();
    }

    run = cli({u("export"), backup, u("--all"), u("--out"), home.file(u("out")), u("--format"), u("html"),
               u("--package"), u("--quiet")});
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    // With --quiet the export prints only the package folders, one per line: two conversations
    // give two folders.
    const QStringList folders = run.out.trimmed().split(u'\n');
    ASSERT_EQ(folders.size(), 2);
    for (const QString& folder : folders) {
        EXPECT_EQ(QDir(folder + u("/Attachments")).entryList({u("ATT-*")}, QDir::Files).size(), 1)
            << folder.toStdString();
        // Each package is checked by the separate verify command, which needs no backup and no
        // password.
        const CliRun verify = run_cli({u("verify"), folder, u("--quiet")});
        EXPECT_EQ(verify.exit_code, 0) << verify.out.toStdString();
    }
    // The picture comes out byte for byte.
    const QString picture = folders.filter(u("+15550001111")).value(0);
    ASSERT_FALSE(picture.isEmpty()) << folders.join(u'\n').toStdString();
    EXPECT_EQ(test::read_file(picture + u("/Attachments/ATT-0001_IMG_0042.JPG")),
              QByteArray("Library/SMS/Attachments/0c/12/A1/IMG_0042.JPG").repeated(300));
}

// Produces the test names Plain and Encrypted, for false and true.
INSTANTIATE_TEST_SUITE_P(Sources, LegacyCommands, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& encrypted) {
                             return std::string(encrypted.param ? "Encrypted" : "Plain");
                         });

// The real iOS 5 database, every row still in its log, in a backup of its own time.
TEST(LegacyRealData, Ios5MessagesAreListedAndExportedWithTheirDates) {
    QB_REALDATA_OR_SKIP(source, "eichbaumj-Presentations/sms.db");
    test::ScopedTimeZone tz("America/New_York");
    test::TempHome home;
    test::BackupBuilder builder;
    builder.index_format(test::IndexFormat::Mbdb)
        .info(QStringLiteral("Device Name"), u("Examiner iPhone"))
        .info(QStringLiteral("Product Version"), u("5.1"));
    // The empty suffix, -wal and -shm are copied side by side, so rows still held only in the
    // write-ahead log reach the program.
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        builder.add_file(u("HomeDomain"), QStringLiteral("Library/SMS/sms.db") + suffix,
                         test::read_file(source + suffix));
    }
    const QString backup = builder.write(home.file(QStringLiteral("Backups/ios5"))).path;

    CliRun run = run_cli({u("conversations"), backup, u("--json")});
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    const Json list = Json::parse(run.out.toStdString());
    EXPECT_EQ(list["validation"]["message_count"], 4);
    ASSERT_EQ(list["conversations"].size(), 2U);
    // The conversation starting in March is listed second, after the one starting in April.
    const Json& first = list["conversations"][1];
    EXPECT_EQ(first["title"], "(209) 598-1933");
    EXPECT_EQ(first["index"]["first_date"], "2012-03-10T21:08:09-05:00");
    EXPECT_EQ(first["index"]["last_date"], "2012-03-10T21:08:54-05:00");
    EXPECT_EQ(list["conversations"][0]["index"]["first_date"], "2012-04-26T19:56:13-04:00");

    // Chat 2 is the March conversation: its CSV lines carry -0500 timestamps from 10 March.
    run = run_cli({u("export"), backup, u("--chat"), u("2"), u("--out"), home.file(u("out")), u("--format"),
                   u("csv"), u("--quiet")});
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    const QString csv = csv_of(run.out.trimmed());
    EXPECT_TRUE(csv.contains(u("Check it ouy"))) << csv.toStdString();
    const qsizetype out_line = csv.indexOf(u("Out I mean"));
    ASSERT_GT(out_line, 0) << csv.toStdString();
    // Everything before the found text, cut back to the last newline, is the start of that CSV
    // line: its timestamp and sender.
    const QString line = csv.left(out_line).section(u'\n', -1);
    EXPECT_TRUE(line.startsWith(u("2012-03-10 21:08:44 -0500,Me,"))) << line.toStdString();
    EXPECT_TRUE(csv.contains(u(",Them,"))) << csv.toStdString();
}

// The real encrypted iOS 9.3.6 backup, its empty Messages database (the device's own iOS 9 layout) given
// generated rows and encrypted again under the file's own key, as the phone would have: the whole way
// from the password to an exported conversation.
TEST(LegacyRealData, EncryptedIos9BackupWithRowsInItsOwnDatabaseExports) {
    QB_REALDATA_OR_SKIP(folder, "multifreded-hv20/day23/Backup");
    QB_REALDATA_OR_SKIP(plain, "multifreded-hv20/day23/Decrypted_Backup/HomeDomain/Library/SMS/sms.db");
    test::ScopedTimeZone tz("Europe/Zurich");
    test::TempHome home;
    const QString copy = home.file(QStringLiteral("Backups/Santas Phone"));
    QDir().mkpath(copy);
    for (const QString& name : QDir(folder).entryList(QDir::Files)) {
        ASSERT_TRUE(QFile::copy(folder + u'/' + name, copy + u'/' + name));
        // The copies are given owner read and write permission whatever the source's modes were,
        // so the database file can be overwritten below.
        QFile::setPermissions(copy + u'/' + name, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    const QString work = home.file(QStringLiteral("work/sms.db"));
    test::write_file(work, test::read_file(plain));
    {
        // The scope closes the database before its bytes are read for encryption, and journal_mode
        // DELETE leaves every row in the main file rather than in a -wal file.
        SqliteDb db = SqliteDb::open(work, SqliteDb::Mode::ReadWrite);
        // Message 2 has is_from_me set to 1, so it exports as Me, and message 1 exports as Them;
        // their dates are 300 seconds apart.
        db.exec(u("INSERT INTO handle (ROWID, id, service) VALUES (1, '+41790000001', 'SMS');"
                  "INSERT INTO chat (ROWID, guid, style, chat_identifier, service_name) VALUES "
                  "(1, 'SMS;-;+41790000001', 45, '+41790000001', 'SMS');"
                  "INSERT INTO chat_handle_join VALUES (1, 1);"
                  "INSERT INTO message (ROWID, guid, text, handle_id, service, date, is_from_me) VALUES "
                  "(1, 'g1', 'Frohe Weihnachten', 1, 'SMS', 630000000, 0),"
                  "(2, 'g2', 'Danke, dir auch', 1, 'SMS', 630000300, 1);"
                  "INSERT INTO chat_message_join VALUES (1, 1), (1, 2);"
                  "PRAGMA journal_mode = DELETE;"));
    }
    // The file key, from the password, the keybag and the index: derived here on OpenSSL directly.
    const auto keybag = parse_keybag(
        read_plist_dict(copy + u("/Manifest.plist")).value(QStringLiteral("BackupKeyBag")).toByteArray());
    ASSERT_TRUE(keybag.has_value());
    // The password, the keybag's salt and 10000 rounds give the key that unwraps the class keys.
    const QByteArray kek = test::pbkdf2("20201225", keybag->salt, 10000, false);
    QByteArray class_key;
    for (const KeybagClass& c : keybag->classes) {
        // Only the wrapped key of protection class 3 is unwrapped and kept.
        if (c.protection_class == 3U) {
            class_key = test::aes_unwrap(kek, c.wrapped_key);
        }
    }
    const MbdbIndex index = MbdbIndex::parse(test::read_file(copy + u("/Manifest.mbdb")));
    QByteArray file_key;
    for (const MbdbRecord& r : index.records()) {
        // The index record whose path is the Messages database holds that file's wrapped key; the
        // first four bytes of the stored value are dropped before unwrapping.
        if (index.text(r.path) == QLatin1String("Library/SMS/sms.db")) {
            file_key = test::aes_unwrap(class_key, index.bytes(r.encryption_key).toByteArray().mid(4));
        }
    }
    // The unwrapped file key must be 32 bytes long before it is used for the AES-CBC encryption
    // below.
    ASSERT_EQ(file_key.size(), 32);
    // Replaces the backup's stored database file with the modified database, encrypted under the
    // file key found above.
    test::write_file(copy + u("/3d0d7e5fb2ce288813306e4d4636395e047a3d28"),
                     test::aes_cbc_encrypt(file_key, test::read_file(work)));

    // The password is sent with a trailing newline, as a user would type it.
    const QByteArray password = "20201225\n";
    CliRun run = run_cli({u("conversations"), copy, u("--json"), u("--password-stdin")}, password);
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    const Json list = Json::parse(run.out.toStdString());
    EXPECT_EQ(list["backup"]["format"], "mbdb");
    ASSERT_EQ(list["conversations"].size(), 1U);
    // The two rows inserted above are the database's only messages, so exactly one conversation
    // with two messages is expected.
    EXPECT_EQ(list["conversations"][0]["message_count"], 2);

    run = run_cli({u("export"), copy, u("--chat"), u("1"), u("--out"), home.file(u("out")), u("--format"),
                   u("csv"), u("--quiet"), u("--password-stdin")},
                  password);
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    const QString csv = csv_of(run.out.trimmed());
    // 630,000,000 seconds after 2001 began: 2020-12-18 16:00 UTC, an hour later in Zurich.
    EXPECT_TRUE(csv.contains(u("2020-12-18 17:00:00 +0100,Them,'+41790000001,Frohe Weihnachten")))
        << csv.toStdString();
    // The reply is 300 seconds later, so it shows as 17:05:00 in Zurich.
    EXPECT_TRUE(csv.contains(u("2020-12-18 17:05:00 +0100,Me,"))) << csv.toStdString();

    // A password one digit away from the right one must still fail with exit code 2 and the
    // incorrect-password sentence.
    run = run_cli({u("conversations"), copy, u("--password-stdin")}, "20201224\n");
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_TRUE(run.err.endsWith(u("The backup password is incorrect.\n"))) << run.err.toStdString();
}

} // namespace
} // namespace qb
