/*
 * Tests the CLI's info command, plus the clean-up of job workspaces that info, conversations and
 * export share, by running the real command-line program against backups built on disk. Each test
 * gets a fresh temporary home from the fixture and points the program's TMPDIR at a folder inside
 * it, so nothing_left can check afterwards that no extracted or decrypted file survived a run. The
 * fixture's shared backup has a Messages database of known counts, so the text and JSON reports
 * can be checked value by value. Failure cases check for exit code 2 and the exact closing
 * sentence on standard error.
 */
#include "support/backup_builder.h"
#include "support/cli_run.h"
#include "support/shared_data.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace qb {
namespace {

using test::CliRun;
// Runs quillbrook-cli with its temporary files going to tmp (so a test can see what it leaves behind).
CliRun run_cli(const QStringList& args, const QString& tmp, const QByteArray& input = {}) {
    // The TMPDIR override is the only extra environment passed, which makes every temporary file
    // the program creates land under the test's own home.
    return test::run_cli(args, input, {{QStringLiteral("TMPDIR"), tmp}});
}

// Each test gets its own TempHome through the home member, so leftovers from one test cannot
// satisfy or fail another test's nothing_left check.
class InfoCommand : public ::testing::Test {
protected:
    // The tmp folder must exist before the program is pointed at it; asserting here stops the test
    // before any run if it cannot be created.
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(tmp())); }

    QString tmp() const { return home.file(QStringLiteral("tmp")); }

    // Nothing extracted is left in the temporary folder or in a job workspace.
    bool nothing_left() const {
        // Job workspaces live under the temporary home, in a different place from TMPDIR, so both
        // locations have to be checked.
        const QDir workspaces(home.file(QStringLiteral("AppData/Local/Quillbrook/Temp")));
        // Hidden entries are listed too, so a leftover dot-file still counts as something left
        // behind.
        return QDir(tmp()).isEmpty() &&
               workspaces.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty();
    }

    // A backup with a Messages database of 1,234 messages in 3 chats and a few other files.
    test::BackupBuilder messages_backup() const {
        // Only two of the four entries are counted as manifest files: the database and the
        // picture. The ../unsafe path is never counted, and the folder entry is not a file.
        test::BackupBuilder builder;
        builder
            .add_file(QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db"),
                      test::minimal_sms_db(1234, 3))
            .add_file(QStringLiteral("MediaDomain"),
                      QStringLiteral("Library/SMS/Attachments/0a/10/X/IMG.jpeg"), "jpeg")
            .add_file(QStringLiteral("HomeDomain"), QStringLiteral("../unsafe"), "never counted")
            .add_folder(QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS"));
        return builder;
    }

    test::TempHome home;
};

// A workspace that a killed run left (here with a decrypted Messages database in it) is removed by the
// next command that makes one, whichever command that is.
TEST_F(InfoCommand, CommandsRemoveWorkspacesOfKilledRuns) {
    // A plain backup, so every command can open the database without a password.
    const QString path = messages_backup().write(home.file(QStringLiteral("plain"))).path;
    // This folder name has the shape of a workspace left by a killed export; the program has to
    // recognise it as an orphan by its location and name alone.
    const QString orphan =
        home.file(QStringLiteral("AppData/Local/Quillbrook/Temp/job-2147480000-export-0123456789"));
    // The three commands differ in what they do afterwards, yet each creates a workspace and so
    // must sweep away the orphan first.
    const QStringList commands[] = {
        {QStringLiteral("info"), path},
        {QStringLiteral("conversations"), path},
        {QStringLiteral("export"), path, QStringLiteral("--all"), QStringLiteral("--out"),
         home.file(QStringLiteral("out")), QStringLiteral("--format"), QStringLiteral("csv")},
    };
    for (const QStringList& args : commands) {
        // The orphan is recreated before every command, because the previous command is expected
        // to have removed it already.
        test::write_file(orphan + QStringLiteral("/sms.db"), "decrypted messages");
        const CliRun run = run_cli(args, tmp());
        // Standard error is printed on failure, so a command that failed outright is told apart
        // from one that only left the orphan in place.
        EXPECT_FALSE(QFileInfo::exists(orphan))
            << args.first().toStdString() << ": " << run.err.toStdString();
        EXPECT_TRUE(nothing_left()) << args.first().toStdString();
    }
}

TEST_F(InfoCommand, PlainBackupAsTextAndJson) {
    const QString path = messages_backup().write(home.file(QStringLiteral("plain"))).path;

    // Text labels are padded to sixteen columns: "Device:" is seven characters plus nine spaces,
    // and "Manifest files:" is fifteen characters plus one space.
    const CliRun text = run_cli({QStringLiteral("info"), path}, tmp());
    ASSERT_EQ(text.exit_code, 0) << text.err.toStdString();
    EXPECT_TRUE(text.out.contains(QStringLiteral("Device:         Test iPhone\n"))) << text.out.toStdString();
    EXPECT_TRUE(text.out.contains(QStringLiteral("Encrypted:      no\n")));
    EXPECT_TRUE(text.out.contains(QStringLiteral("Manifest files: 2\n")));
    // The text report groups thousands, so 1234 prints as 1,234, while the JSON report below
    // carries the raw number 1234.
    EXPECT_TRUE(text.out.contains(QStringLiteral("Messages:       1,234\n")));
    EXPECT_TRUE(text.out.contains(QStringLiteral("Chats:          3\n")));

    const CliRun json = run_cli({QStringLiteral("info"), path, QStringLiteral("--json")}, tmp());
    ASSERT_EQ(json.exit_code, 0) << json.err.toStdString();
    // parse throws on anything that is not valid JSON, so a stray line on standard output makes
    // the test fail here.
    const auto result = nlohmann::ordered_json::parse(json.out.toStdString());
    EXPECT_EQ(result["backup"]["device_name"], "Test iPhone");
    EXPECT_EQ(result["backup"]["encrypted"], false);
    EXPECT_EQ(result["manifest_rows"], 2);
    EXPECT_EQ(result["messages_validation"]["message_count"], 1234);
    EXPECT_EQ(result["messages_validation"]["chat_count"], 3);
    EXPECT_EQ(result["messages_validation"]["quick_check"], "ok");
    // The info command extracts the database to read its counts, so this confirms that the
    // extracted copy was deleted after a successful run.
    EXPECT_TRUE(nothing_left()) << "the extracted database is removed";
}

TEST_F(InfoCommand, EncryptedBackupTakesItsPasswordFromStandardInput) {
    test::BackupEncryption encryption;
    // A password with a space and a non-ASCII letter checks that the bytes read from standard
    // input are taken as UTF-8 text.
    encryption.password = QStringLiteral("s3cret pässword");
    test::BackupBuilder builder = messages_backup();
    const QString path = builder.encrypt(encryption).write(home.file(QStringLiteral("encrypted"))).path;

    const CliRun ok =
        run_cli({QStringLiteral("info"), path, QStringLiteral("--password-stdin"), QStringLiteral("--json")},
                tmp(), "s3cret pässword\n");
    ASSERT_EQ(ok.exit_code, 0) << ok.err.toStdString();
    const auto result = nlohmann::ordered_json::parse(ok.out.toStdString());
    EXPECT_EQ(result["backup"]["encrypted"], true);
    EXPECT_EQ(result["messages_validation"]["message_count"], 1234);
    // Only standard error is checked for the password here; on success standard output holds just
    // the JSON.
    EXPECT_FALSE(ok.err.contains(QStringLiteral("s3cret"))) << "the password is never echoed";
    EXPECT_TRUE(nothing_left()) << "no decrypted data is left behind";

    const CliRun wrong =
        run_cli({QStringLiteral("info"), path, QStringLiteral("--password-stdin")}, tmp(), "guess\n");
    // A wrong password exits with 2 and prints nothing on standard output, so no partial report
    // reaches a script reading stdout.
    EXPECT_EQ(wrong.exit_code, 2);
    EXPECT_TRUE(wrong.err.endsWith(QStringLiteral("The backup password is incorrect.\n")))
        << wrong.err.toStdString();
    EXPECT_TRUE(wrong.out.isEmpty());

    // Without a terminal to ask and without --password-stdin there is no password.
    const CliRun none = run_cli({QStringLiteral("info"), path}, tmp());
    EXPECT_EQ(none.exit_code, 2);
    EXPECT_TRUE(none.err.endsWith(QStringLiteral("This backup is encrypted. Enter the backup password.\n")))
        << none.err.toStdString();
}

TEST_F(InfoCommand, BackupTextsReachTheTerminalWithoutControlCharacters) {
    test::BackupBuilder builder = messages_backup();
    // Both values carry ESC and BEL characters, and the serial number carries a different escape
    // sequence, so more than one kind of control text is covered.
    builder.info(QStringLiteral("Device Name"), QStringLiteral("Evil\x1b]0;owned\x07 Phone"))
        .info(QStringLiteral("Serial Number"), QStringLiteral("F2L\x1b[2J"));
    const QString path = builder.write(home.file(QStringLiteral("crafted"))).path;
    const CliRun text = run_cli({QStringLiteral("info"), path}, tmp());
    ASSERT_EQ(text.exit_code, 0) << text.err.toStdString();
    EXPECT_FALSE(text.out.contains(QChar(0x1b)) || text.out.contains(QChar(0x07))) << text.out.toStdString();
    // Each control character is printed as a literal backslash-x escape, such as \x1b for ESC and
    // \x07 for BEL, while the printable characters around it stay as they were.
    EXPECT_TRUE(text.out.contains(QStringLiteral("Device:         Evil\\x1b]0;owned\\x07 Phone\n")))
        << text.out.toStdString();
    EXPECT_TRUE(text.out.contains(QStringLiteral("Serial number:  F2L\\x1b[2J\n"))) << text.out.toStdString();
}

TEST_F(InfoCommand, FailuresEndWithTheEnginesSentence) {
    // A valid backup whose only file is a notes database, so opening it succeeds but finding
    // Messages fails.
    const QString no_messages =
        test::BackupBuilder()
            .add_file(QStringLiteral("HomeDomain"), QStringLiteral("Library/Notes/notes.db"), "x")
            .write(home.file(QStringLiteral("no-messages")))
            .path;
    const CliRun missing = run_cli({QStringLiteral("info"), no_messages}, tmp());
    EXPECT_EQ(missing.exit_code, 2);
    // The error sentence ends with the path of the missing database, here Library/SMS/sms.db.
    EXPECT_TRUE(missing.err.endsWith(QStringLiteral("Library/SMS/sms.db\n"))) << missing.err.toStdString();

    // The temporary home itself holds neither manifest file, so it is rejected as not being a
    // backup.
    const CliRun not_backup = run_cli({QStringLiteral("info"), home.path()}, tmp());
    EXPECT_EQ(not_backup.exit_code, 2);
    EXPECT_TRUE(not_backup.err.endsWith(
        QStringLiteral("Select the device backup folder containing Manifest.db and Manifest.plist.\n")));

    // With no backup argument the usage error is still exit code 2, and its message is only
    // required to appear somewhere in standard error.
    const CliRun usage = run_cli({QStringLiteral("info")}, tmp());
    EXPECT_EQ(usage.exit_code, 2);
    EXPECT_TRUE(usage.err.contains(QStringLiteral("Missing backup folder."))) << usage.err.toStdString();
    // None of the three failures may leave anything behind, including the two that fail after a
    // backup was opened.
    EXPECT_TRUE(nothing_left());
}

} // namespace
} // namespace qb
