/*
 * Tests the per-user folder layout, the validation and storage of the backup save root, the
 * last-backup record, and the diagnostics logs with their rotation and line format. Each test runs
 * in a fresh TempHome, whose environment points the data and document folders into a temporary
 * tree. make_leaf builds a folder that counts as a backup, and error_of and probe_files read back
 * failures and leftover write probes. ReadOnlyFolder produces a folder that refuses new files.
 */
#include "common/error.h"
#include "direct_backup/runtime_folders.h"
#include "support/scoped_tz.h"
#include "support/temp_home.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

#ifdef __linux__
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace qb {
namespace {

QString canonical(const QString& path) {
    // Resolves symlinks and dot segments; Qt returns an empty string for a path that does not
    // exist, so it is applied only to existing folders.
    return QFileInfo(path).canonicalFilePath();
}

// These three files make a folder count as a backup; a folder with only the first two is accepted
// as a save root.
void make_leaf(const QString& folder) {
    for (const char* name : {"/Manifest.db", "/Manifest.plist", "/Info.plist"}) {
        test::write_file(folder + QLatin1String(name), "x");
    }
}

// Returns the message of a thrown Error, or an empty string when the action returns normally;
// other exceptions pass through.
QString error_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& error) {
        return error.message();
    }
    return {};
}

// Hidden files named like the write probe; a non-empty result means a probe was left behind.
QStringList probe_files(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral(".quillbrook-write-test-*")}, QDir::Files | QDir::Hidden);
}

// A folder this process cannot create files in: write permission removed for an ordinary user; as
// root, which ignores permissions, the file system's immutable flag. Restores on destruction.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(QString path) : path_(std::move(path)) {
        QDir().mkpath(path_);
#ifdef __linux__
        if (::geteuid() != 0) {
            QFile::setPermissions(path_, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        } else {
            set_immutable(true);
        }
#endif
        // The folder counts as usable only if a test file then cannot be opened for writing; that
        // file is removed in case the open succeeded.
        QFile attempt(path_ + QStringLiteral("/attempt"));
        usable_ = !attempt.open(QIODevice::WriteOnly);
        attempt.remove();
    }
    ~ReadOnlyFolder() {
#ifdef __linux__
        // The immutable flag is cleared first, since it would block the permission change that
        // follows; owner read, write and execute are then restored.
        if (::geteuid() == 0) {
            set_immutable(false);
        }
#endif
        QFile::setPermissions(path_,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
    bool usable() const {
        return usable_;
    }

private:
#ifdef __linux__
    // Reads the flags, sets or clears only FS_IMMUTABLE_FL and writes them back; every failure is
    // ignored here and shows up in the constructor's write attempt.
    void set_immutable(bool on) {
        const int fd = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) {
            return;
        }
        int flags = 0;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        ::close(fd);
    }
#endif
    QString path_;
    bool usable_ = false;
};

TEST(RuntimeFolders, PathsFollowTheApplicationDataFolderAndCreateNothing) {
    // TempHome points LOCALAPPDATA at AppData/Local in the temporary home; every runtime path
    // hangs off Quillbrook/MobileBackup2 beneath it, and asking for the paths must not create that
    // folder.
    test::TempHome home;
    const QString local = home.file(QStringLiteral("AppData/Local"));
    EXPECT_EQ(_local_appdata(), local);
    EXPECT_EQ(runtime_root(), local + QStringLiteral("/Quillbrook/MobileBackup2"));
    EXPECT_EQ(tools_dir(), runtime_root() + QStringLiteral("/tools"));
    EXPECT_EQ(logs_dir(), runtime_root() + QStringLiteral("/logs"));
    EXPECT_EQ(backup_root_file(), runtime_root() + QStringLiteral("/backup_root.txt"));
    EXPECT_EQ(last_backup_file(), runtime_root() + QStringLiteral("/last_backup.txt"));
    EXPECT_EQ(diagnostics_dir(), local + QStringLiteral("/Quillbrook/Diagnostics"));
    EXPECT_EQ(default_backup_root(), home.file(QStringLiteral("Documents/Quillbrook Backups")));
    EXPECT_FALSE(QFileInfo::exists(local));

    // Without LOCALAPPDATA the platform names its own per-user data folder for both.
    home.set_env("LOCALAPPDATA", std::nullopt);
    // With LOCALAPPDATA unset, both roots move under .local/share in the home.
    const QString data = home.file(QStringLiteral(".local/share"));
    EXPECT_EQ(runtime_root(), data + QStringLiteral("/Quillbrook/MobileBackup2"));
    EXPECT_EQ(diagnostics_dir(), data + QStringLiteral("/Quillbrook/Diagnostics"));
}

TEST(RuntimeFolders, JobFolderNames) {
    // Accepted names start with eight digits, a hyphen and six digits; the cases also accept a
    // seventh digit or a -02 suffix after them, and refuse a missing or underscored separator, too
    // few digits, a letter in either run and empty text.
    const struct {
        const char* name;
        bool expected;
    } cases[] = {
        {"20250314-093015", true},   {"20250314-093015-02", true},
        {"20250314-0930155", true},  {"20250314093015", false},
        {"20250314-0930", false},    {"2025031a-093015", false},
        {"20250314-09301x", false},  {"20250314_093015", false},
        {"abcdefgh-ijklmno", false}, {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_is_qbk_job_folder(QLatin1String(c.name)), c.expected) << c.name;
    }
}

TEST(RuntimeFolders, SaveRootInsideOrAtABackupIsRefusedWithAParentToTry) {
    test::TempHome home;
    const QString saves = home.file(QStringLiteral("Backups"));
    const QString job = saves + QStringLiteral("/20250314-093015");
    const QString leaf = job + QStringLiteral("/00008110-001A2B3C4D5E801E");
    const QString apple = home.file(QStringLiteral("Apple/Backup"));
    const QString loose = apple + QStringLiteral("/abcd");
    make_leaf(leaf);
    make_leaf(loose);
    QDir().mkpath(loose + QStringLiteral("/Snapshot"));
    ASSERT_TRUE(QFile::link(leaf, home.file(QStringLiteral("link-to-leaf"))));

    // Traced: leaf, job and link-to-leaf all suggest the Backups folder above the job folder,
    // while abcd, its Snapshot and a not-yet-existing path below it suggest Apple/Backup, the
    // folder holding that loose backup. Suggestions are compared in canonical form, and the link
    // row shows the symlink is followed to the real backup.
    const QString prefix = QStringLiteral(
        "Choose a backup save root, not an existing iPhone backup folder. Try the parent location: ");
    const struct {
        QString path;
        QString suggestion;
    } refused[] = {
        {leaf, canonical(saves)},
        {job, canonical(saves)},
        {loose, canonical(apple)},
        {loose + QStringLiteral("/Snapshot"), canonical(apple)},
        {loose + QStringLiteral("/not/yet/there"), canonical(apple)},
        {home.file(QStringLiteral("link-to-leaf")), canonical(saves)},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(error_of([&] { validate_backup_root(c.path); }), prefix + c.suggestion)
            << c.path.toStdString();
        // Checked after every row: validating a refused root must not create the missing
        // not/yet/there chain.
        EXPECT_FALSE(QFileInfo::exists(loose + QStringLiteral("/not")))
            << "nothing created for a refused root";
    }

    // A job-shaped folder without a backup inside, and a folder lacking Info.plist, are fine.
    const QString empty_job = saves + QStringLiteral("/20250315-101010");
    QDir().mkpath(empty_job + QStringLiteral("/not-a-backup"));
    const QString half = home.file(QStringLiteral("Half/dev"));
    test::write_file(half + QStringLiteral("/Manifest.db"), "x");
    test::write_file(half + QStringLiteral("/Manifest.plist"), "x");
    EXPECT_EQ(validate_backup_root(empty_job), empty_job);
    EXPECT_EQ(validate_backup_root(half), half);

    // For paths with nothing in common, /x/y/z and /q/r give /x/y, the parent of the first path.
    EXPECT_EQ(_suggest_parent_save_root(QStringLiteral("/x/y/z"), QStringLiteral("/q/r")),
              QStringLiteral("/x/y"));
}

TEST(RuntimeFolders, ValidationOrderAndMessages) {
    test::TempHome home;
    const QString file = home.file(QStringLiteral("a-file"));
    test::write_file(file, "x");
    // With false as the second argument nothing is created: a missing path, a regular file and an
    // empty path all give the same unavailable message, and the missing path still does not exist
    // afterwards. With creation on, a path below a regular file fails at creating its folder.
    const QString unavailable = QStringLiteral("The selected backup location is not available.");

    // A backslash UNC path gets its own message.
    EXPECT_EQ(error_of([] { validate_backup_root(QStringLiteral("\\\\server\\share\\Backups")); }),
              QStringLiteral("Network/UNC backup locations are not supported. Choose a local or USB drive."));
    EXPECT_EQ(error_of([&] { validate_backup_root(home.file(QStringLiteral("missing")), false); }),
              unavailable);
    EXPECT_FALSE(QFileInfo::exists(home.file(QStringLiteral("missing"))));
    EXPECT_EQ(error_of([&] { validate_backup_root(file, false); }), unavailable);
    EXPECT_EQ(error_of([] { validate_backup_root(QString()); }), unavailable);
    EXPECT_TRUE(error_of([&] {
                    validate_backup_root(file + QStringLiteral("/sub"));
                }).startsWith(QStringLiteral("Could not create ")));

    // With the create flag the folder and its parents appear; "~" is expanded and nothing else changes.
    EXPECT_EQ(validate_backup_root(QStringLiteral("~/New/Saves")), home.file(QStringLiteral("New/Saves")));
    EXPECT_TRUE(QFileInfo(home.file(QStringLiteral("New/Saves"))).isDir());
    EXPECT_TRUE(probe_files(home.file(QStringLiteral("New/Saves"))).isEmpty())
        << "probe removed after success";
}

TEST(RuntimeFolders, ReadOnlyFolderFailsAtTheWriteProbe) {
    test::TempHome home;
    const QString folder = home.file(QStringLiteral("locked"));
    ReadOnlyFolder locked(folder);
    // Skipped where neither permissions nor the immutable flag stop writes.
    if (!locked.usable()) {
        GTEST_SKIP() << "cannot make a folder read-only here";
    }
    const QString message = error_of([&] { validate_backup_root(folder); });
    EXPECT_TRUE(
        message.startsWith(QStringLiteral("Quillbrook cannot write to the selected backup location: ")))
        << message.toStdString();
    // The fixed prefix is 57 characters, so more than 60 means text follows it.
    EXPECT_GT(message.size(), 60) << "the system's reason follows";
    // The system's reason ("Read-only file system", "Permission denied") ends the sentence, which ends as
    // every other one does.
    EXPECT_TRUE(message.endsWith(u'.') && !message.endsWith(QStringLiteral(".."))) << message.toStdString();
    EXPECT_TRUE(probe_files(folder).isEmpty());
}

// Without a stored file the default root is used; a stored choice is written as the bare path and
// read back as it is.
TEST(RuntimeFolders, ChosenRootIsStoredAndRepairedOnRead) {
    test::TempHome home;
    EXPECT_EQ(backup_root(), default_backup_root()) << "no stored choice";

    const QString chosen = home.file(QStringLiteral("Saves"));
    EXPECT_EQ(set_backup_root(chosen), chosen);
    EXPECT_EQ(test::read_file(backup_root_file()), chosen.toUtf8()) << "one path, no line end";
    EXPECT_EQ(backup_root(), chosen);

    // A refused choice leaves the earlier one in force.
    const QString leaf = home.file(QStringLiteral("Saves/20250314-093015/dev"));
    make_leaf(leaf);
    EXPECT_THROW(set_backup_root(leaf), Error);
    EXPECT_EQ(test::read_file(backup_root_file()), chosen.toUtf8());

    const struct {
        QByteArray stored;
        QString expected;
    } cases[] = {
        {"", default_backup_root()},
        {"  \n", default_backup_root()},
        {"\xff\xfe/not/utf8", default_backup_root()},
        {"  /somewhere/not/made/yet\n", QStringLiteral("/somewhere/not/made/yet")},
    };
    for (const auto& c : cases) {
        test::write_file(backup_root_file(), c.stored);
        EXPECT_EQ(backup_root(), c.expected) << c.stored.toStdString();
        EXPECT_EQ(test::read_file(backup_root_file()), c.stored) << "only a conflict rewrites the file";
    }

    // A stored root inside a backup repairs itself and the file.
    test::write_file(backup_root_file(), (leaf + QStringLiteral("/Snapshot")).toUtf8());
    // A stored path inside the backup under Saves/20250314-093015 is replaced by the folder above
    // the job folder, in canonical form, and that path is written back.
    EXPECT_EQ(backup_root(), canonical(chosen));
    EXPECT_EQ(test::read_file(backup_root_file()), canonical(chosen).toUtf8());
}

TEST(RuntimeFolders, LastBackupRecord) {
    // A record is returned only while its folder still exists: a missing file, an empty file or a
    // deleted backup folder give an empty result, and whitespace around the stored path is
    // trimmed.
    test::TempHome home;
    EXPECT_FALSE(load_last_backup());
    const QString backup = home.file(QStringLiteral("Saves/20250314-093015/dev"));
    QDir().mkpath(backup);
    save_last_backup(backup);
    EXPECT_EQ(test::read_file(last_backup_file()), backup.toUtf8());
    EXPECT_EQ(load_last_backup(), backup);

    test::write_file(last_backup_file(), "\n " + backup.toUtf8() + " \n");
    EXPECT_EQ(load_last_backup(), backup);
    ASSERT_TRUE(QDir(backup).removeRecursively());
    EXPECT_FALSE(load_last_backup()) << "the remembered backup was deleted";
    test::write_file(last_backup_file(), "");
    EXPECT_FALSE(load_last_backup());
}

TEST(RuntimeFolders, NewLogKeepsTheTwentyNewestOldOnes) {
    // Twenty-five old logs dated two days back, old-00 newest and each later one 60 seconds older,
    // so rotation keeps old-00 to old-19 plus the new log; notes.txt is not a log and is neither
    // counted nor removed.
    test::TempHome home;
    const QString dir = diagnostics_dir();
    const QDateTime base = QDateTime::currentDateTime().addDays(-2);
    for (int i = 0; i < 25; ++i) {
        const QString path = dir + QStringLiteral("/backup-old-%1.log").arg(i, 2, 10, QLatin1Char('0'));
        test::write_file(path, "old");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Ages opposite to the names, so that the order can only come from the times.
        ASSERT_TRUE(file.setFileTime(base.addSecs(-60 * i), QFileDevice::FileModificationTime));
    }
    test::write_file(dir + QStringLiteral("/notes.txt"), "kept");

    // The new log is named from the date and time, sits directly in diagnostics_dir() and starts
    // with one header line.
    const QString log = new_diagnostics_log();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^backup-\\d{8}-\\d{6}\\.log$"))
                    .match(QFileInfo(log).fileName())
                    .hasMatch())
        << log.toStdString();
    EXPECT_EQ(QFileInfo(log).path(), dir);
    EXPECT_EQ(test::read_file(log), QByteArray("Quillbrook backup diagnostics\n"));

    QStringList expected;
    for (int i = 0; i < 20; ++i) {
        expected.append(QStringLiteral("backup-old-%1.log").arg(i, 2, 10, QLatin1Char('0')));
    }
    expected.append(QFileInfo(log).fileName());
    expected.append(QStringLiteral("notes.txt"));
    expected.sort();
    EXPECT_EQ(QDir(dir).entryList(QDir::Files, QDir::Name), expected);

    // Even a limit of 0 removes every old log but keeps the newest one, here the one just made.
    _cleanup_diagnostics_logs(0);
    EXPECT_EQ(QDir(dir).entryList({QStringLiteral("*.log")}, QDir::Files),
              QStringList{QFileInfo(log).fileName()})
        << "at least one log always stays";
}

TEST(RuntimeFolders, DiagnosticLineFormatAndFieldRules) {
    // Traced from the first line: empty strings and null values are left out, any key containing
    // password in any letter case is dropped, false prints as False, numbers print in plain form
    // and a newline inside a value becomes a backslash and n.
    test::ScopedTimeZone tz("America/New_York");
    test::TempHome home;
    const QString log = home.file(QStringLiteral("logs/new/run.log"));
    append_diagnostic(log, QStringLiteral("Free-space check"),
                      {{QStringLiteral("empty"), QString()},
                       {QStringLiteral("absent"), QVariant()},
                       {QStringLiteral("keep_awake"), false},
                       {QStringLiteral("password"), QStringLiteral("secret1")},
                       {QStringLiteral("Backup_PassWord_hint"), QStringLiteral("secret2")},
                       {QStringLiteral("count"), 0},
                       {QStringLiteral("free_bytes"), qint64(812345678901)},
                       {QStringLiteral("ratio"), 0.5},
                       {QStringLiteral("destination"), diagnostic_path(QStringLiteral("/srv/Backups"))},
                       {QStringLiteral("device"), QStringLiteral("Line one\nLine two")}});
    append_diagnostic(log, QStringLiteral("Done"));
    // A null log path and a path that is a folder both write nothing, so the file holds exactly
    // two lines and the empty piece after the last line end.
    append_diagnostic(std::nullopt, QStringLiteral("Nowhere"), {{QStringLiteral("x"), 1}});
    append_diagnostic(home.path(), QStringLiteral("A folder is no log"));

    const QByteArray text = test::read_file(log);
    EXPECT_FALSE(text.contains("secret"));
    const QList<QByteArray> lines = text.split('\n');
    ASSERT_EQ(lines.size(), 3) << text.toStdString();
    EXPECT_TRUE(lines[2].isEmpty());

    // New York is at -04:00 in daylight time and -05:00 otherwise; the stamp is local time to the
    // second followed by that offset.
    const int offset = QDateTime::currentDateTime().offsetFromUtc();
    const QString zone = offset == -4 * 3600 ? QStringLiteral("-04:00") : QStringLiteral("-05:00");
    const QRegularExpression stamp(QStringLiteral("^\\[(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)") +
                                   QRegularExpression::escape(zone) + QStringLiteral("\\] (.*)$"));
    const auto first = stamp.match(QString::fromUtf8(lines[0]));
    ASSERT_TRUE(first.hasMatch()) << lines[0].toStdString();
    EXPECT_EQ(first.captured(2),
              QStringLiteral("Free-space check | keep_awake=False | count=0 | "
                             "free_bytes=812345678901 | ratio=0.5 | destination=/srv/Backups | "
                             "device=Line one\\nLine two"));
    const QDateTime written =
        QDateTime::fromString(first.captured(1), QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
    // The parsed local stamp must lie within a minute of now.
    EXPECT_LE(std::abs(written.secsTo(QDateTime::currentDateTime())), 60);
    const auto second = stamp.match(QString::fromUtf8(lines[1]));
    ASSERT_TRUE(second.hasMatch());
    EXPECT_EQ(second.captured(2), QStringLiteral("Done"));
}

} // namespace
} // namespace qb
