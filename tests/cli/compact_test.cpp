/*
 * Runs the command-line `compact` command against generated iPhone backups and checks that the
 * reduced copy it writes exports the same conversations, byte for byte, as its source.
 * `CompactCommand` is parameterised over the four `Source` kinds: plain or encrypted, with a
 * Manifest.db or a Manifest.mbdb index. Each run builds a source backup with `write_backup` and
 * compacts it through `run_cli`. It then exports both the source and the result with `export_all`
 * and compares the two file maps. Separate tests cover the failure messages with exit code 2 and a
 * Ctrl-C interruption, which must leave the Backups folder and the workspace root as they were.
 */
#include "backup/mbdb.h"
#include "support/backup_builder.h"
#include "support/cli_run.h"
#include "support/fixtures/address_book_builder.h"
#include "support/fixtures/sms_db_builder.h"
#include "support/scoped_tz.h"
#include "support/shared_data.h"
#include "support/temp_home.h"
#include "workspace/workspace.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <csignal>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace qb {
namespace {

using test::CliRun;
using test::run_cli;

// Password for every encrypted fixture; commands read it from stdin when given --password-stdin.
const QString PASSWORD = QStringLiteral("s3cret pass");

// Builds a QString from a UTF-8 literal, so the non-ASCII escapes in the fixtures survive intact.
QString u(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Every file below a folder, by relative path, with its content.
std::map<QString, QByteArray> files_below(const QString& folder) {
    // The map is ordered by relative path, so two folders with the same files compare equal with
    // operator==.
    std::map<QString, QByteArray> files;
    // Hidden files are included and subfolders are walked, so files such as a database's -wal or
    // -shm companions are never skipped.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Strips the folder and its separator: with folder "a/b", the path "a/b/c/d" is stored
        // under "c/d".
        files[path.mid(folder.size() + 1)] = test::read_file(path);
    }
    return files;
}

// The source backups: plain or encrypted, with a Manifest.db or (iOS 9 and earlier) a Manifest.mbdb.
struct Source {
    // Chooses whether write_backup encrypts the backup with PASSWORD.
    bool encrypted;
    // Chooses which index the builder writes; Mbdb is what legacy() tests for.
    test::IndexFormat format;
};

class CompactCommand : public ::testing::TestWithParam<Source> {
protected:
    bool encrypted() const { return GetParam().encrypted; }
    bool legacy() const { return GetParam().format == test::IndexFormat::Mbdb; }

    // Two conversations with a named contact, pictures and a voice note; the Messages database keeps its
    // latest rows in its write-ahead log, as a phone's often does.
    QString write_backup(bool encrypted) {
        // Both fixture databases are built under work/ in the temporary home and then copied into
        // the backup.
        const QString sms_path = home.file(QStringLiteral("work/sms.db"));
        const QString book_path = home.file(QStringLiteral("work/AddressBook.sqlitedb"));
        QDir().mkpath(home.file(QStringLiteral("work")));
        {
            test::AddressBookBuilder book(book_path);
            book.add_person({u("Ada"), {}, u("Lovelace"), {}, {}, {u("(555) 123-4567")}, {}});
        }
        test::BackupBuilder builder;
        builder.index_format(GetParam().format);
        builder.info(QStringLiteral("Device Name"), u("Ada\xe2\x80\x99s iPhone"));
        {
            // The third argument is the option that, per the comment above, leaves the latest rows
            // in the -wal file.
            test::SmsDbBuilder sms(sms_path, test::SmsSchema::Ios14, true);
            const qint64 ada = sms.add_handle(u("+15551234567"));
            const qint64 bob = sms.add_handle(u("bob@example.com"));
            const qint64 one = sms.add_chat(u("+15551234567"), {}, {ada});
            const qint64 group =
                sms.add_chat(u("chat0123456789abcdef"), u("Trip \xf0\x9f\x8f\x94"), {ada, bob});
            // Each row becomes one message, and a non-null attachment path also adds an attachment
            // row and a MediaDomain file.
            const struct {
                qint64 chat;
                qint64 handle;
                bool from_me;
                const char* text;
                const char* attachment;
            } messages[] = {
                {one, ada, false, "Are you there?", nullptr},
                {one, ada, true, "Yes \xe2\x80\x94 sending the photo",
                 "Library/SMS/Attachments/aa/01/A/IMG_0001.JPG"},
                {group, bob, false, "Voice note", "Library/SMS/Attachments/bb/02/B/Audio Message.caf"},
                {group, ada, false, "\xef\xbf\xbc", "Library/SMS/Attachments/cc/03/C/map.png"},
            };
            qint64 date = 700000000LL * 1000000000LL;
            for (const auto& m : messages) {
                test::SmsMessageSpec spec;
                spec.text = u(m.text);
                spec.handle_id = m.handle;
                spec.is_from_me = m.from_me;
                spec.date = date += 90LL * 1000000000LL;
                const qint64 id = sms.add_message(m.chat, spec);
                if (m.attachment != nullptr) {
                    const QString relative = u(m.attachment);
                    // SHA-256 of the relative path, repeated 40 times, gives 32 * 40 = 1280 bytes
                    // that differ per attachment, so a mixed-up file would change the export.
                    const QByteArray content =
                        QCryptographicHash::hash(relative.toUtf8(), QCryptographicHash::Sha256).repeated(40);
                    // The attachment row points to "~/" plus the same relative path the
                    // MediaDomain file is stored under, with the last path segment as its name and
                    // the real content size.
                    sms.add_attachment(id, {QStringLiteral("~/") + relative, QStringLiteral("image/jpeg"),
                                            relative.section(u'/', -1), content.size()});
                    builder.add_file(u("MediaDomain"), relative, content);
                }
            }
        }
        // Runs after the SmsDbBuilder scope has closed, and copies sms.db together with whichever
        // -wal and -shm companions exist on disk at that moment.
        for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
            if (QFile::exists(sms_path + suffix)) {
                builder.add_file(u("HomeDomain"), QStringLiteral("Library/SMS/sms.db") + suffix,
                                 test::read_file(sms_path + suffix));
            }
        }
        builder.add_file(u("HomeDomain"), u("Library/AddressBook/AddressBook.sqlitedb"),
                         test::read_file(book_path));
        // A camera-roll file that no message refers to, which the reduction is expected to leave
        // out.
        builder.add_file(u("CameraRollDomain"), u("Media/DCIM/100APPLE/IMG_0002.HEIC"),
                         QByteArray(8192, 'c'));
        // Encryption is applied last, after every file has been added.
        if (encrypted) {
            builder.encrypt({.password = PASSWORD});
        }
        // Returns the folder the builder actually wrote, which later serves as the base of the
        // "-QBK-Minimal" name.
        return builder.write(home.file(QStringLiteral("Backups/00008110-CLI"))).path;
    }

    // Every conversation of a backup exported as HTML with the attachment package, and as CSV, each into
    // its own folder below out. Files by format, conversation and name; the folder named after the time
    // of the export is left out of the key.
    std::map<QString, QByteArray> export_all(const QString& backup, const QString& out) {
        // Keys take the form format/backup/conversation/file, so the HTML and CSV outputs never
        // collide.
        std::map<QString, QByteArray> files;
        for (const QString& format : {QStringLiteral("html"), QStringLiteral("csv")}) {
            // Each format goes to its own folder, so files_below(folder) sees only that format's
            // output.
            const QString folder = out + u'/' + format;
            QStringList args = {u("export"), backup,        u("--all"), u("--out"),
                                folder,      u("--format"), format,     u("--quiet")};
            if (format == QLatin1String("html")) {
                args.append(u("--package"));
            }
            if (encrypted()) {
                args.append(u("--password-stdin"));
            }
            // The password goes through stdin with a trailing newline, and stdin stays empty for
            // plain backups.
            const CliRun run = run_cli(args, encrypted() ? PASSWORD.toUtf8() + '\n' : QByteArray());
            EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
            for (const auto& [file, content] : files_below(folder)) {
                QStringList parts = file.split(u'/');
                // The relative path begins with backup/conversation/time, so dropping index 2
                // removes the export time and lets two runs at different moments produce equal
                // keys.
                parts.removeAt(2); // backup / conversation / export time / ...
                files[format + u'/' + parts.join(u'/')] = content;
            }
        }
        return files;
    }

    // Fixes the time zone while the fixture lives, so both exports in a test run under the same
    // zone.
    test::ScopedTimeZone tz{"America/New_York"};
    // Temporary home that every fixture path and the reduced backup sit under.
    test::TempHome home;
};

TEST_P(CompactCommand, ReducedBackupExportsExactlyLikeItsSource) {
    const bool encrypted = GetParam().encrypted;
    const QString source = write_backup(encrypted);
    QStringList args = {u("compact"), source};
    if (encrypted) {
        args.append(u("--password-stdin"));
    }
    // Compacts the source into a sibling folder named with "-QBK-Minimal".
    const CliRun run = run_cli(args, encrypted ? PASSWORD.toUtf8() + '\n' : QByteArray());
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(u("Reading backup manifest and locating Messages data...\n")));
    // Progress must report 7 of 7 files, which matches selected_files below.
    EXPECT_TRUE(run.err.contains(u("Preparing Quillbrook data... 7 / 7 files \xe2\x80\xa2 ")));
    EXPECT_TRUE(run.err.contains(u("Validating reduced backup...\n")));
    const QString reduced = source + u("-QBK-Minimal");
    EXPECT_TRUE(run.err.endsWith(u("Reduced backup created: ") + reduced + u'\n')) << run.err.toStdString();

    const auto result = nlohmann::ordered_json::parse(run.out.toStdString());
    std::vector<std::string> keys;
    for (const auto& [key, value] : result.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys,
              (std::vector<std::string>{"path", "info", "retained_files", "selected_files", "missing_files",
                                        "retained_bytes", "package_bytes", "source_bytes", "reclaimed_bytes",
                                        "encrypted", "strategy", "hardlinked_files", "copied_files",
                                        "elapsed_seconds", "source_deleted", "cleanup_error"}));
    EXPECT_EQ(result["path"], reduced.toStdString());
    EXPECT_EQ(result["info"]["path"], reduced.toStdString());
    EXPECT_EQ(result["info"]["device_name"], "Ada\xe2\x80\x99s iPhone");
    EXPECT_EQ(result["info"]["encrypted"], encrypted);
    EXPECT_EQ(result["selected_files"],
              7); // sms.db with its two companions, the address book, three attachments
    EXPECT_EQ(result["retained_files"], 7);
    // Checked separately from retained_files, and with a different count.
    EXPECT_EQ(result["copied_files"], 11);
    EXPECT_EQ(result["strategy"], "copy");
    // The elapsed time must be a floating-point number, not an integer.
    EXPECT_TRUE(result["elapsed_seconds"].is_number_float());

    // A backup of iOS 9 or earlier is reduced to a backup of the same kind: its index keeps the seven
    // records, whose stored files lie flat beside it.
    EXPECT_EQ(QFileInfo::exists(reduced + u("/Manifest.mbdb")), legacy());
    EXPECT_EQ(QFileInfo::exists(reduced + u("/Manifest.db")), !legacy());
    if (legacy()) {
        // The legacy index must hold exactly the seven retained records.
        EXPECT_EQ(MbdbIndex::parse(test::read_file(reduced + u("/Manifest.mbdb"))).records().size(), 7U);
        // No subfolders at all: every stored file sits at the top level next to Manifest.mbdb.
        EXPECT_TRUE(QDir(reduced).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
        EXPECT_EQ(result["info"]["format"], "mbdb");
    }

    const auto from_source = export_all(source, home.file(u("out-source")));
    const auto from_reduced = export_all(reduced, home.file(u("out-reduced")));
    ASSERT_FALSE(from_source.empty());
    int attachments = 0;
    for (const auto& [file, content] : from_source) {
        // Counts exported attachment files across both formats; three matches one per attachment
        // in the fixture.
        attachments += file.contains(u("/Attachments/ATT-")) ? 1 : 0;
    }
    EXPECT_EQ(attachments, 3) << "every attachment was exported";
    // Every file exported from the source must also come from the reduced backup with identical
    // bytes.
    for (const auto& [file, content] : from_source) {
        const auto other = from_reduced.find(file);
        ASSERT_NE(other, from_reduced.end()) << file.toStdString();
        EXPECT_EQ(other->second, content) << file.toStdString();
    }
    // Together with the loop above, the equal sizes show the reduced backup adds no extra exported
    // files.
    EXPECT_EQ(from_reduced.size(), from_source.size());
}

// Runs the parameterised test once per source kind.
INSTANTIATE_TEST_SUITE_P(Sources, CompactCommand,
                         ::testing::Values(Source{false, test::IndexFormat::ManifestDb},
                                           Source{true, test::IndexFormat::ManifestDb},
                                           Source{false, test::IndexFormat::Mbdb},
                                           Source{true, test::IndexFormat::Mbdb}),
                         [](const ::testing::TestParamInfo<Source>& source) {
                             // Names the four cases Plain, Encrypted, PlainMbdb and EncryptedMbdb.
                             return std::string(source.param.encrypted ? "Encrypted" : "Plain") +
                                    (source.param.format == test::IndexFormat::Mbdb ? "Mbdb" : "");
                         });

// Every failure must exit with 2, end stderr with one fixed sentence and print nothing on stdout.
TEST(CompactCommandErrors, FailuresExitWithTheSentence) {
    test::TempHome home;
    test::BackupBuilder builder;
    // A minimal encrypted backup holding only sms.db is enough to reach the password and
    // validation checks.
    builder.add_file(u("HomeDomain"), u("Library/SMS/sms.db"), test::minimal_sms_db(1, 1));
    builder.encrypt({.password = PASSWORD});
    const QString source = builder.write(home.file(QStringLiteral("Backups/enc"))).path;
    const struct {
        QStringList args;
        QByteArray input;
        const char* message;
    } cases[] = {
        {{u("compact"), source},
         {},
         "This iPhone backup is encrypted. Enter its local-backup password so Quillbrook can identify the "
         "Messages "
         "files to retain.\n"},
        {{u("compact"), source, u("--password-stdin")}, "wrong\n", "The backup password is incorrect.\n"},
        {{u("compact"), home.file(u("nowhere"))},
         {},
         "The completed iPhone backup could not be validated before processing.\n"},
        {{u("compact")},
         {},
         "Missing the backup folder.\nUsage: quillbrook-cli compact BACKUP [--password-stdin] [--quiet]\n"},
    };
    for (const auto& c : cases) {
        const CliRun run = run_cli(c.args, c.input);
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_TRUE(run.err.endsWith(u(c.message))) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty());
    }
    // After all four failures the Backups folder still holds only "enc", with no reduced or hidden
    // work folder.
    EXPECT_EQ(QDir(home.file(u("Backups"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{u("enc")});

    // The password is sent without a trailing newline here, and it is still accepted.
    const CliRun quiet =
        run_cli({u("compact"), source, u("--password-stdin"), u("--quiet")}, PASSWORD.toUtf8());
    EXPECT_EQ(quiet.exit_code, 0);
    // --quiet removes all progress text, so stderr stays empty on success.
    EXPECT_TRUE(quiet.err.isEmpty()) << quiet.err.toStdString();
    EXPECT_TRUE(quiet.out.contains(u("\"path\": \"") + source + u("-QBK-Minimal\"")));
}

// Ctrl-C while a reduction copies or checks its copy: exit 2 with one sentence, and nothing it made is
// left, neither the hidden work folder beside the backup nor the decrypted copy of the Messages database
// that the check reads.
TEST(CompactCommandCancel, CtrlCEndsWithOneSentenceAndLeavesNothing) {
    // Builds a backup large enough that copying and validation both last long enough to be
    // interrupted.
    test::TempHome home;
    test::BackupBuilder builder;
    builder.add_file(u("HomeDomain"), u("Library/SMS/sms.db"), test::minimal_sms_db(2, 1, 4 * 1024 * 1024));
    // Adds 300 attachments of 8192 bytes each, spread over 16 folders with i % 16 and filled with
    // the letter 'a' + i % 26.
    for (int i = 0; i < 300; ++i) {
        builder.add_file(u("MediaDomain"),
                         QStringLiteral("Library/SMS/Attachments/%1/IMG_%2.JPG").arg(i % 16).arg(i),
                         QByteArray(8192, static_cast<char>('a' + i % 26)));
    }
    // A slow key derivation, as on a phone: opening the copy to check it takes a moment.
    builder.encrypt({.password = PASSWORD, .dp_iterations = 200000});
    const QString source = builder.write(home.file(QStringLiteral("Backups/00008110-CTRLC"))).path;
    // Snapshot of every file below Backups, compared after each interruption.
    const auto before = files_below(home.file(u("Backups")));
    // Interrupts once while files are being copied and once while the copy is being validated.
    for (const QString& stop_at :
         {u("Preparing Quillbrook data... 1 /"), u("Validating reduced backup...")}) {
        QProcess cli;
        cli.setChildProcessModifier([] { ::setpgid(0, 0); });
        cli.start(test::binary_dir() + QStringLiteral("/src/cli/quillbrook-cli"),
                  {u("compact"), source, u("--password-stdin")});
        ASSERT_TRUE(cli.waitForStarted(10000));
        // Closing the write channel after the password gives the CLI end-of-file on stdin.
        cli.write(PASSWORD.toUtf8() + '\n');
        cli.closeWriteChannel();
        QString err;
        while (!err.contains(stop_at) && cli.state() == QProcess::Running) {
            cli.waitForReadyRead(100);
            err += QString::fromUtf8(cli.readAllStandardError());
        }
        ASSERT_TRUE(err.contains(stop_at)) << err.toStdString();
        ::kill(-static_cast<pid_t>(cli.processId()), SIGINT);
        // Waits up to 60 seconds for the CLI to clean up and exit.
        ASSERT_TRUE(cli.waitForFinished(60000));
        err += QString::fromUtf8(cli.readAllStandardError());
        // NormalExit shows that the CLI handled SIGINT and exited on its own rather than being
        // killed by the signal.
        EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit) << stop_at.toStdString();
        EXPECT_EQ(cli.exitCode(), 2) << stop_at.toStdString();
        EXPECT_TRUE(err.endsWith(u("\nArchive creation canceled. The original backup was not changed.\n")))
            << err.toStdString();
        // The source backup is unchanged, and nothing was added below Backups.
        EXPECT_EQ(files_below(home.file(u("Backups"))), before) << stop_at.toStdString();
        EXPECT_EQ(
            QDir(home.file(u("Backups"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{u("00008110-CTRLC")});
        // The workspace root is empty, so no decrypted Messages copy survives the interruption.
        EXPECT_EQ(QDir(workspace_root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList())
            << stop_at.toStdString();
    }
}

} // namespace
} // namespace qb
