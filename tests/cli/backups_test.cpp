/*
 * Tests the backups command-line command through run_cli, which returns the exit code, standard
 * output and standard error. A fixture writes three fake backups under one root, one of them
 * inside a job folder, with the time zone set to America/New_York so dates show in local time. The
 * cases check the JSON key order and newest-first sort, the aligned table, escaping of terminal
 * control characters, --root replacing the default roots, and usage errors that exit with code 2.
 */
#include "support/cli_run.h"
#include "support/fake_backup.h"
#include "support/scoped_tz.h"
#include "support/shared_data.h"
#include "support/temp_home.h"

#include <QTimeZone>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace qb {
namespace {

using test::CliRun;
using test::run_cli;

// Builds a UTC time so local times below come only from the scoped time zone.
QDateTime utc(int y, int mo, int d, int h, int mi) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi), QTimeZone::utc());
}

// Three backups below one root: an older plain one, a newer encrypted one inside a job folder, and
// one without any date.
class BackupsCommand : public ::testing::Test {
protected:
    void SetUp() override {
        root = home.file(QStringLiteral("Backups"));
        test::FakeBackup older;
        older.info =
            test::fake_info(QStringLiteral("Old Phone"), QStringLiteral("16.7"), utc(2024, 1, 15, 17, 0));
        // A folder named like a device id directly under the root.
        older_path = test::write_fake_backup(root + QStringLiteral("/00008030-OLD"), older);
        test::FakeBackup newer;
        newer.xml = true;
        newer.encrypted = true;
        newer.info =
            test::fake_info(QStringLiteral("Ana’s iPhone"), QStringLiteral("17.4"), utc(2024, 7, 1, 16, 30));
        // The encrypted backup sits two levels below the root, so the listing has to look inside
        // the job folder.
        newer_path = test::write_fake_backup(root + QStringLiteral("/20250314-093015/00008110-NEW"), newer);
        // A default FakeBackup has no info, hence no date, version or device name.
        undated_path = test::write_fake_backup(root + QStringLiteral("/aaaa-undated"), {});
    }

    // Declared before home, so the zone is set first. 17:00 UTC on 15 January is 12:00 PM EST
    // (UTC−5); 16:30 UTC on 1 July is 12:30 PM EDT (UTC−4).
    test::ScopedTimeZone tz{"America/New_York"};
    test::TempHome home;
    QString root;
    QString older_path;
    QString newer_path;
    QString undated_path;
};

TEST_F(BackupsCommand, JsonListsBackupsNewestFirstWithRecordFields) {
    const CliRun run =
        run_cli({QStringLiteral("backups"), QStringLiteral("--root"), root, QStringLiteral("--json")});
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    // Without --quiet, standard error carries one "Checking" line for the root.
    EXPECT_EQ(run.err, QStringLiteral("Checking %1\n").arg(root));

    // ordered_json keeps keys in printed order, which the key list below checks.
    const auto list = nlohmann::ordered_json::parse(run.out.toStdString());
    ASSERT_TRUE(list.is_array());
    ASSERT_EQ(list.size(), 3u);
    const auto& first = list[0];
    std::vector<std::string> keys;
    for (const auto& item : first.items()) {
        keys.push_back(item.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"path", "device_name", "product_type", "ios_version", "serial",
                                              "last_backup", "encrypted", "format"}));
    EXPECT_EQ(first["format"], "manifest_db");
    EXPECT_EQ(first["path"], newer_path.toStdString());
    EXPECT_EQ(first["device_name"], "Ana’s iPhone");
    EXPECT_EQ(first["product_type"], "iPhone15,2");
    EXPECT_EQ(first["ios_version"], "17.4");
    EXPECT_EQ(first["serial"], "F2LXK0AAAAAA");
    EXPECT_EQ(first["last_backup"], "2024-07-01 12:30 PM");
    EXPECT_EQ(first["encrypted"], true);
    EXPECT_EQ(list[1]["path"], older_path.toStdString());
    EXPECT_EQ(list[1]["last_backup"], "2024-01-15 12:00 PM");
    EXPECT_EQ(list[1]["encrypted"], false);
    EXPECT_EQ(list[2]["path"], undated_path.toStdString());
    // A missing date is an empty string in JSON and "-" in the table.
    EXPECT_EQ(list[2]["last_backup"], "");
}

TEST_F(BackupsCommand, TableHasOneAlignedLinePerBackup) {
    const CliRun run =
        run_cli({QStringLiteral("backups"), QStringLiteral("--quiet"), QStringLiteral("--root"), root});
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.isEmpty()) << "--quiet silences the status texts";
    QStringList lines = run.out.split(QLatin1Char('\n'));
    // Header, three rows, and an empty last piece after the final newline.
    ASSERT_EQ(lines.size(), 5) << run.out.toStdString();
    EXPECT_TRUE(lines.takeLast().isEmpty());
    const QString header = lines.takeFirst();
    const qsizetype path_column = header.indexOf(QStringLiteral("PATH"));
    const qsizetype date_column = header.indexOf(QStringLiteral("LAST BACKUP"));
    // PATH is the last column, so each path runs from its column to the end of the line.
    ASSERT_GT(path_column, date_column);
    const struct {
        QString device;
        QString version;
        QString date;
        QString encrypted;
        QString path;
    } expected[] = {
        {QStringLiteral("Ana’s iPhone"), QStringLiteral("17.4"), QStringLiteral("2024-07-01 12:30 PM"),
         QStringLiteral("yes"), newer_path},
        {QStringLiteral("Old Phone"), QStringLiteral("16.7"), QStringLiteral("2024-01-15 12:00 PM"),
         QStringLiteral("no"), older_path},
        {QStringLiteral("aaaa-undated"), QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("no"),
         undated_path},
    };
    for (int i = 0; i < 3; ++i) {
        const QString& line = lines[i];
        EXPECT_TRUE(line.startsWith(expected[i].device + QLatin1Char(' '))) << line.toStdString();
        EXPECT_EQ(line.mid(path_column), expected[i].path) << line.toStdString();
        // The date holds single spaces, so it is cut at the two-space gap before the next column.
        EXPECT_EQ(line.mid(date_column).section(QStringLiteral("  "), 0, 0), expected[i].date)
            << line.toStdString();
        EXPECT_TRUE(line.contains(QLatin1Char(' ') + expected[i].version + QLatin1Char(' ')))
            << line.toStdString();
        EXPECT_TRUE(line.contains(QLatin1Char(' ') + expected[i].encrypted + QLatin1Char(' ')))
            << line.toStdString();
    }
}

// Info.plist texts and folder names reach the terminal with the control characters a crafted backup
// could use to move the cursor, clear the screen or retitle the window shown escaped.
TEST_F(BackupsCommand, TableShowsBackupTextsWithoutControlCharacters) {
    const QString hostile_root = home.file(QStringLiteral("Hostile"));
    test::FakeBackup crafted;
    // The name holds an ESC sequence that sets the window title, a BEL, a clear-screen sequence
    // and U+2028.
    const QString name = QStringLiteral("Evil\x1b]0;owned\x07\x1b[2J Phone\u2028");
    crafted.info = test::fake_info(name, QStringLiteral("17\x1b[31m.4"), utc(2024, 1, 15, 17, 0));
    // The folder name, and so the printed path, also holds an escape sequence.
    const QString path = test::write_fake_backup(hostile_root + QStringLiteral("/dev\x1b[1mice"), crafted);
    const CliRun table = run_cli(
        {QStringLiteral("backups"), QStringLiteral("--quiet"), QStringLiteral("--root"), hostile_root});
    ASSERT_EQ(table.exit_code, 0) << table.err.toStdString();
    for (const QChar c : table.out) {
        // Newline is the only control-like character allowed in the table output.
        EXPECT_TRUE(c == u'\n' || (c.category() != QChar::Other_Control && c != QChar::LineSeparator))
            << "U+" << QString::number(c.unicode(), 16).toStdString() << " in " << table.out.toStdString();
    }
    EXPECT_TRUE(table.out.contains(QStringLiteral("Evil\\x1b]0;owned\\x07\\x1b[2J Phone\\u2028")))
        << table.out.toStdString();

    // JSON escapes them instead: the value itself stays exact.
    const CliRun json = run_cli(
        {QStringLiteral("backups"), QStringLiteral("--json"), QStringLiteral("--root"), hostile_root});
    const auto found = nlohmann::ordered_json::parse(json.out.toStdString());
    ASSERT_EQ(found.size(), 1u);
    // The parsed JSON value equals the original name exactly, control characters included.
    EXPECT_EQ(found[0]["device_name"], name.toStdString());
    EXPECT_EQ(found[0]["path"], path.toStdString());
}

TEST_F(BackupsCommand, GivenRootsReplaceTheDefaultOnes) {
    // A backup in the default Apple folder is found without --root and ignored with it.
    const QString usual =
        test::write_fake_backup(home.file(QStringLiteral("Apple/MobileSync/Backup/dev")), {});
    const CliRun defaults = run_cli({QStringLiteral("backups"), QStringLiteral("--json")});
    ASSERT_EQ(defaults.exit_code, 0) << defaults.err.toStdString();
    const auto found = nlohmann::ordered_json::parse(defaults.out.toStdString());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]["path"], usual.toStdString());

    const QString empty = home.file(QStringLiteral("Empty"));
    // A root with no backups exits 0 and prints one line to standard output.
    const CliRun none = run_cli({QStringLiteral("backups"), QStringLiteral("--root"), empty});
    EXPECT_EQ(none.exit_code, 0);
    EXPECT_EQ(none.out, QStringLiteral("No backups found.\n"));

    // The same root twice lists every backup once.
    const CliRun twice = run_cli({QStringLiteral("backups"), QStringLiteral("--json"),
                                  QStringLiteral("--root"), root, QStringLiteral("--root"), root});
    // A repeated root still lists each of the three backups once.
    EXPECT_EQ(nlohmann::ordered_json::parse(twice.out.toStdString()).size(), 3u);
    // Each --root given is announced, duplicates included.
    EXPECT_EQ(twice.err.count(QStringLiteral("Checking ")), 2);
}

TEST(BackupsCommandUsage, BadUsageIsOneSentenceAndExitTwo) {
    test::TempHome home;
    const struct {
        QStringList args;
        QString message;
    } cases[] = {
        {{QStringLiteral("backups"), QStringLiteral("--root")},
         QStringLiteral("The option --root needs a value.")},
        {{QStringLiteral("backups"), QStringLiteral("--frobnicate")},
         QStringLiteral("Unknown argument: --frobnicate.")},
        {{QStringLiteral("backups"), QStringLiteral("extra")}, QStringLiteral("Unknown argument: extra.")},
    };
    for (const auto& c : cases) {
        const CliRun run = run_cli(c.args);
        // Usage errors exit 2, print nothing to standard output, and give their sentence on the
        // first line of standard error.
        EXPECT_EQ(run.exit_code, 2) << c.args.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(run.out.isEmpty());
        EXPECT_EQ(run.err.section(QLatin1Char('\n'), 0, 0), c.message);
    }
}

} // namespace
} // namespace qb
