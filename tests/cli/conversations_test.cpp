/*
 * Tests the command-line `conversations` command, which lists a backup's conversations as a text
 * table or as JSON, and covers encrypted-backup and usage failures.
 * `ConversationsCommand::write_backup` builds a small backup with one contact, a one-to-one chat,
 * a group whose title holds control characters, and one attachment stored under two domains. After
 * each run, `leftover_workspaces` checks that no work folder is left in the temporary home. A last
 * test generates the sample backup with qb_make_sample_backup, lists its conversations, and
 * exports two of them to check the rich cards and the audio transcription.
 */
#include "support/backup_builder.h"
#include "support/cli_run.h"
#include "support/fixtures/address_book_builder.h"
#include "support/fixtures/sms_db_builder.h"
#include "support/qt_printers.h"
#include "support/shared_data.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>

namespace qb {
namespace {

using test::CliRun;
using test::run_cli;

// Builds a QString from a UTF-8 literal.
QString u(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Returns an empty array when the file cannot be opened, so a missing fixture shows up as an empty
// backup file rather than an error.
QByteArray read_bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class ConversationsCommand : public ::testing::Test {
protected:
    // A backup with one named contact, a group and an attachment stored twice.
    QString write_backup(const QString& name, const std::optional<test::BackupEncryption>& encryption = {}) {
        const QString sms_path = home.file(name + QStringLiteral("-sms.db"));
        const QString book_path = home.file(name + QStringLiteral("-book.sqlitedb"));
        {
            test::AddressBookBuilder book(book_path);
            book.add_person({u("Ada"), {}, u("Lovelace"), {}, {}, {u("(555) 123-4567")}, {}});
        }
        test::BackupBuilder builder;
        {
            test::SmsDbBuilder sms(sms_path);
            const qint64 ada = sms.add_handle(u("+15551234567"));
            const qint64 bob = sms.add_handle(u("+15557654321"));
            const qint64 one = sms.add_chat(u("+15551234567"), {}, {ada});
            // The group title holds a newline and an ESC sequence, which the text listing must
            // print escaped.
            const qint64 group =
                sms.add_chat(u("chat0123456789abcdef"), u("Line\nbreak \x1b[31mred"), {ada, bob});
            test::SmsMessageSpec m;
            m.handle_id = ada;
            m.text = u("hi");
            m.date = 700000000LL * 1000000000LL;
            // The same spec serves both chats, with the group's copy dated 600 * 10^9 later; only
            // the first message gets the attachment.
            const qint64 message = sms.add_message(one, m);
            m.date = 700000600LL * 1000000000LL;
            sms.add_message(group, m);
            // The recorded size of 4 equals the length of the MediaDomain content "jpeg".
            sms.add_attachment(message, {u("~/Library/SMS/Attachments/aa/01/A/photo.jpg"), u("image/jpeg"),
                                         u("photo.jpg"), 4});
            builder.add_file(u("MediaDomain"), u("Library/SMS/Attachments/aa/01/A/photo.jpg"), "jpeg");
            // The same relative path stored again under HomeDomain with different content makes
            // the attachment ambiguous, giving two candidates in the JSON index.
            builder.add_file(u("HomeDomain"), u("Library/SMS/Attachments/aa/01/A/photo.jpg"), "old");
        }
        // sms.db is read only after the SmsDbBuilder scope has closed, so the file is complete.
        builder.add_file(u("HomeDomain"), u("Library/SMS/sms.db"), read_bytes(sms_path));
        builder.add_file(u("HomeDomain"), u("Library/AddressBook/AddressBook.sqlitedb"),
                         read_bytes(book_path));
        if (encryption) {
            builder.encrypt(*encryption);
        }
        return builder.write(home.file(QStringLiteral("Backups/") + name)).path;
    }

    // Work folders left under the home's Quillbrook Temp folder; every test expects none.
    QStringList leftover_workspaces() const {
        return QDir(home.file(QStringLiteral("AppData/Local/Quillbrook/Temp")))
            .entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    }

    test::TempHome home;
};

TEST_F(ConversationsCommand, ListsConversationsAsTextAndJson) {
    const QString backup = write_backup(u("plain"));
    const CliRun text = run_cli({u("conversations"), backup});
    ASSERT_EQ(text.exit_code, 0) << text.err.toStdString();
    // Empty lines are skipped, so the three lines are the header and one row per conversation,
    // with the group's row before Ada's.
    const QStringList lines = text.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << text.out.toStdString();
    EXPECT_TRUE(lines[0].startsWith(u"CHAT  TITLE"));
    // The newline and ESC appear as the literal text \x0a and \x1b.
    EXPECT_TRUE(lines[1].contains(u"Line\\x0abreak \\x1b[31mred"))
        << "control characters never reach the terminal";
    // Confirms that no raw ESC character appears anywhere in stdout.
    EXPECT_FALSE(text.out.contains(QChar(0x1b)));
    EXPECT_TRUE(lines[2].contains(u"Ada Lovelace"));
    EXPECT_TRUE(lines[2].contains(u"+15551234567"));
    // The summary goes to stderr, so stdout holds only the table.
    EXPECT_TRUE(
        text.err.contains(u"Loaded 2 conversations from a verified Messages database (2 messages).\n"))
        << text.err.toStdString();

    // --quiet leaves stderr empty, and stdout holds only the JSON document.
    const CliRun json = run_cli({u("conversations"), backup, u("--json"), u("--quiet")});
    ASSERT_EQ(json.exit_code, 0) << json.err.toStdString();
    EXPECT_TRUE(json.err.isEmpty());
    const auto result = nlohmann::ordered_json::parse(json.out.toStdString());
    EXPECT_EQ(result["validation"]["message_count"], 2);
    EXPECT_EQ(result["contacts"]["identifiers_indexed"], 1);
    EXPECT_EQ(result["compatibility_profile"]["rule_name"], "iOS 16 to iOS 18 Messages database");
    // Index 1 is Ada's chat, in the same order as the text listing.
    const auto& ada = result["conversations"][1];
    EXPECT_EQ(ada["title"], "Ada Lovelace");
    EXPECT_EQ(ada["subtitle"], "+15551234567");
    EXPECT_EQ(ada["message_count"], 1);
    EXPECT_EQ(ada["last_date"], 700000000LL * 1000000000LL);
    EXPECT_EQ(ada["participants"], nlohmann::ordered_json::array({"+15551234567"}));
    const auto& index = ada["index"];
    EXPECT_EQ(index["referenced"], 1);
    // The single referenced attachment counts as ambiguous because two domains hold its path.
    EXPECT_EQ(index["ambiguous"], 1);
    const auto& record = index["ambiguities"]["Library/SMS/Attachments/aa/01/A/photo.jpg"];
    EXPECT_EQ(record["label"], "photo.jpg");
    EXPECT_EQ(record["candidates"].size(), 2u);
    // The first candidate is the MediaDomain copy, with the 4-byte size.
    EXPECT_EQ(record["candidates"][0]["domain"], "MediaDomain");
    EXPECT_EQ(record["candidates"][0]["size"], 4);
    EXPECT_TRUE(leftover_workspaces().isEmpty());
}

TEST_F(ConversationsCommand, EncryptedBackupAndFailures) {
    // The password is non-ASCII, so the stdin input must arrive as UTF-8 to match.
    const QString backup = write_backup(u("locked"), test::BackupEncryption{u("pässword"), 1, 1});
    const CliRun ok =
        run_cli({u("conversations"), backup, u("--password-stdin"), u("--quiet")}, "pässword\n");
    ASSERT_EQ(ok.exit_code, 0) << ok.err.toStdString();
    EXPECT_TRUE(ok.out.contains(u"Ada Lovelace"));

    const CliRun wrong = run_cli({u("conversations"), backup, u("--password-stdin"), u("--quiet")}, "nope\n");
    EXPECT_EQ(wrong.exit_code, 2);
    EXPECT_EQ(wrong.err, u("The backup password is incorrect.\n"));
    const CliRun none = run_cli({u("conversations"), backup, u("--quiet")});
    EXPECT_EQ(none.exit_code, 2);
    // Without --password-stdin the command fails at once with this sentence instead of prompting.
    EXPECT_EQ(none.err, u("This backup is encrypted. Enter the backup password.\n"));
    EXPECT_TRUE(wrong.out.isEmpty());

    // The temporary home itself is not a backup folder.
    const CliRun not_backup = run_cli({u("conversations"), home.path()});
    EXPECT_EQ(not_backup.exit_code, 2);
    EXPECT_TRUE(not_backup.err.contains(u"is not an iOS backup folder")) << not_backup.err.toStdString();
    const CliRun usage = run_cli({u("conversations")});
    EXPECT_EQ(usage.exit_code, 2);
    EXPECT_TRUE(usage.err.startsWith(u"Missing the backup folder."));
    // Checked after the failed runs as well, so each failure path also removes its work folder.
    EXPECT_TRUE(leftover_workspaces().isEmpty()) << "failed runs leave no decrypted copy behind";
}

// The sample backup that scripts/run --demo shows: every kind of conversation loads as intended.
TEST_F(ConversationsCommand, SampleBackupLoads) {
    // qb_make_sample_backup prints the backup path on its first line and "Backup password: "
    // followed by the password on its second.
    const QString maker = test::binary_dir() + QStringLiteral("/tools/qb_make_sample_backup");
    QProcess make;
    make.start(maker, {home.file(QStringLiteral("samples")), u("--encrypted")});
    // Allows the sample generator up to 120 seconds.
    ASSERT_TRUE(make.waitForFinished(120000));
    ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().toStdString();
    const QStringList printed =
        QString::fromUtf8(make.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(printed.size(), 2);
    ASSERT_TRUE(printed[1].startsWith(u"Backup password: "));
    // Drops the 17-character "Backup password: " prefix and appends the newline that stdin input
    // ends with.
    const QByteArray password = printed[1].mid(17).toUtf8() + "\n";

    const CliRun run =
        run_cli({u("conversations"), printed[0], u("--json"), u("--password-stdin"), u("--quiet")}, password);
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    const auto result = nlohmann::ordered_json::parse(run.out.toStdString());
    EXPECT_EQ(result["backup"]["encrypted"], true);
    EXPECT_EQ(result["contacts"]["databases_scanned"], 1);
    // Indexes the conversations by title; titles must be unique for the lookups below to find the
    // right one.
    std::map<std::string, nlohmann::ordered_json> by_title;
    for (const auto& conversation : result["conversations"]) {
        by_title[conversation["title"].get<std::string>()] = conversation;
    }
    EXPECT_EQ(result["conversations"].size(), 13u);
    for (const char* title : {"Margaret Hale", "Ben Okafor", "Book Club 📚", "Camping trip ⛺",
                              "Bright Smile Dental", "22395", "Lena Fischer", "Tomás Ruiz", "+15552019944",
                              "Group conversation", "Group: Margaret Hale, Ben Okafor, Priya Raman +2"}) {
        EXPECT_EQ(by_title.count(title), 1u) << title;
    }
    const auto& priya = by_title["Priya Raman"]["index"];
    EXPECT_EQ(priya["ambiguous"], 1) << "the screenshot stored twice";
    // Two attachments of this conversation count as unavailable.
    EXPECT_EQ(priya["unavailable"], 2) << "one missing from the backup, one outside the message folders";
    EXPECT_EQ(by_title["Ben Okafor"]["index"]["referenced"], 1) << "the link preview is not an attachment";
    EXPECT_EQ(by_title["Group: Margaret Hale, Ben Okafor, Priya Raman +2"]["index"]["available"], 3);
    EXPECT_EQ(by_title["Camping trip ⛺"]["index"]["available"], 3) << "two photos and a sticker";

    // Ben's conversation shows a link preview with its picture, a shared place and a payment as cards, and
    // the family group an audio message with its length and transcription, in the transcript and in the
    // JSON Lines file.
    const QString ben = QString::number(by_title["Ben Okafor"]["chat_id"].get<qint64>());
    const QString family = QString::number(
        by_title["Group: Margaret Hale, Ben Okafor, Priya Raman +2"]["chat_id"].get<qint64>());
    // Exports only the two chosen chats, in HTML and JSON Lines, and prints one folder path per
    // conversation on stdout.
    const CliRun exported = run_cli({u("export"), printed[0], u("--chat"), ben, u("--chat"), family,
                                     u("--out"), home.file(QStringLiteral("exports")), u("--format"),
                                     u("html,json"), u("--password-stdin"), u("--quiet")},
                                    password);
    ASSERT_EQ(exported.exit_code, 0) << exported.err.toStdString();
    const QStringList folders = exported.out.trimmed().split(u'\n');
    ASSERT_EQ(folders.size(), 2);
    const QString ben_folder = folders.filter(u("/Ben Okafor/")).value(0);
    // The family group's folder is found by its "Group_ " prefix.
    const QString family_folder = folders.filter(u("/Group_ ")).value(0);
    // QStringList::value(0) yields an empty string when the filter matched nothing, so this
    // assertion catches a missing folder.
    ASSERT_FALSE(ben_folder.isEmpty() || family_folder.isEmpty()) << exported.out.toStdString();
    const QString ben_html = QString::fromUtf8(test::read_file(ben_folder + u("/conversation.html")));
    // Each fragment is one card in Ben's transcript: a link preview with its inline picture, a
    // shared location with address and coordinates, and a payment amount.
    for (const QString& shown :
         {u("<div class=\"card\"><img class=\"cardimg\" src=\"data:image/png;base64,"),
          u("<div class=\"cardtitle\">Blue Ridge Loop \u2014 7.2 mi loop trail</div>"),
          u("<div class=\"cardapp\">Shared location</div><div class=\"cardtitle\">Blue Ridge Loop "
            "Trailhead</div>"),
          u("<div class=\"cardtext\">1400 Ridge Road, Asheville, NC 28805, United States</div>"),
          u("<div class=\"cardtext\">35.595100, -82.551500</div>"),
          u("<div class=\"cardamount\">$12</div>")}) {
        EXPECT_TRUE(ben_html.contains(shown)) << shown.toStdString();
    }
    const QByteArray ben_lines = test::read_file(ben_folder + u("/conversation.jsonl"));
    // The JSON Lines file must tag the same three cards by kind.
    for (const char* kind : {"\"kind\":\"link\"", "\"kind\":\"location\"", "\"kind\":\"apple_pay\""}) {
        EXPECT_TRUE(ben_lines.contains(kind)) << kind;
    }
    EXPECT_TRUE(ben_lines.contains("\"payment\":{\"amount\":\"12\",\"currency\":\"$\",\"action\":\"sent\"}"));
    const QString family_html = QString::fromUtf8(test::read_file(family_folder + u("/conversation.html")));
    EXPECT_TRUE(family_html.contains(u("Transcription: \u201cHe swam the whole length of the pool!\u201d")));
    // The audio message link must be followed by its length.
    EXPECT_TRUE(family_html.contains(u("Audio Message.caf</a><span class=\"duration\"> \u00b7 0:04</span>")));
}

} // namespace
} // namespace qb
