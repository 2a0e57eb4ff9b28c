/*
 * Exercises the backup session: choosing and checking destination folders, finding a finished
 * backup, cleaning up incomplete ones, and launching the backup tool against a fake device.
 * make_backup writes the files a backup leaves, with a chosen snapshot state. FakeDevice stands in
 * for the phone and its tools, records each call with its arguments, environment and stdin, and is
 * scripted per device with scenarios and delays. Each test or case gets its own TempHome, so logs,
 * save roots and PATH do not carry over.
 */
#include "common/error.h"
#include "common/plist.h"
#include "direct_backup/backup_command_line.h"
#include "direct_backup/backup_destination.h"
#include "direct_backup/backup_process.h"
#include "direct_backup/backup_progress.h"
#include "direct_backup/runtime_folders.h"
#include "support/failure_text.h"
#include "support/fake_device.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>
#include <QThread>
#include <gtest/gtest.h>

namespace qb {
namespace {

using test::failure_of;
using test::FakeDevice;
using test::NEW_UDID;
using test::OLD_UDID;

// Writes placeholder Manifest.db, Manifest.plist and, unless with_info is false, Info.plist, then
// a Status.plist whose SnapshotState is state; the tests below expect find_completed_backup to
// accept such a folder only when the state is finished.
void make_backup(const QString& folder, const char* state = "finished", bool with_info = true) {
    test::write_file(folder + QStringLiteral("/Manifest.db"), "db");
    test::write_file(folder + QStringLiteral("/Manifest.plist"), "plist");
    if (with_info) {
        test::write_file(folder + QStringLiteral("/Info.plist"), "info");
    }
    test::write_file(
        folder + QStringLiteral("/Status.plist"),
        to_xml_plist(QVariantMap{{QStringLiteral("SnapshotState"), QString::fromLatin1(state)}}));
}

// Folder names come from the start time; each clash, folder or file, moves to the next two-digit
// counter, and once -01 to -99 are all taken the call fails with the save-location message.
TEST(BackupDestination, NamesFoldersAfterTheStartTime) {
    test::TempHome home;
    const QString root = home.file(QStringLiteral("Backups"));
    const QDateTime now(QDate(2025, 3, 14), QTime(9, 30, 15));
    EXPECT_EQ(new_backup_destination(root, now), root + QStringLiteral("/20250314-093015"));
    // The first call created its folder, so the same time now gives -01, and that folder is
    // created empty too.
    EXPECT_EQ(new_backup_destination(root, now), root + QStringLiteral("/20250314-093015-01"));
    EXPECT_TRUE(QDir(root + QStringLiteral("/20250314-093015-01")).isEmpty());
    // A file of that name is taken too.
    test::write_file(root + QStringLiteral("/20250314-093015-02"), "x");
    EXPECT_EQ(new_backup_destination(root, now), root + QStringLiteral("/20250314-093015-03"));
    for (int counter = 4; counter < 100; ++counter) {
        // Filling counters 04 to 99, with 01 to 03 already taken, leaves no free name.
        QDir().mkpath(root + QStringLiteral("/20250314-093015-%1").arg(counter, 2, 10, QLatin1Char('0')));
    }
    EXPECT_EQ(failure_of([&] { new_backup_destination(root, now); }),
              QStringLiteral(
                  "Could not create a unique backup destination. Choose another backup save location and "
                  "try again."));
    // Without a root: the current save root (the default one here).
    EXPECT_EQ(QFileInfo(new_backup_destination(std::nullopt, now)).path(), default_backup_root());
    // A root inside a backup is refused with the save-root message.
    make_backup(home.file(QStringLiteral("Old/leaf")));
    // A root below a folder holding backup files is refused even though the root itself does not
    // exist yet.
    EXPECT_TRUE(
        failure_of([&] {
            new_backup_destination(home.file(QStringLiteral("Old/leaf/sub")), now);
        }).startsWith(QStringLiteral("Choose a backup save root, not an existing iPhone backup folder.")));
}

// The search goes down through subfolders, skips one missing Info.plist and keeps looking deeper,
// and finds nothing when the snapshot state is not finished or Status.plist is gone.
TEST(BackupDestination, FindsOnlyAFinishedBackup) {
    struct Case {
        const char* name;
        std::function<void(const QString& destination)> build;
        QString found; // relative to the destination; empty: none
    };
    const std::vector<Case> cases = {
        {"missing destination", [](const QString&) {}, QString()},
        {"empty job folder", [](const QString& d) { QDir().mkpath(d); }, QString()},
        {"finished backup of the tool",
         [](const QString& d) { make_backup(d + QStringLiteral("/") + OLD_UDID); }, OLD_UDID},
        {"no Info.plist: skipped, the search goes on",
         [](const QString& d) {
             make_backup(d + QStringLiteral("/a"), "finished", false);
             make_backup(d + QStringLiteral("/b/deeper"));
         },
         QStringLiteral("b/deeper")},
        // The three files stand together a moment before the phone's final status arrives, and stay so
        // when a run breaks off then.
        {"snapshot not finished",
         [](const QString& d) { make_backup(d + QStringLiteral("/") + NEW_UDID, "new"); }, QString()},
        {"no status at all",
         [](const QString& d) {
             make_backup(d + QStringLiteral("/x"));
             QFile::remove(d + QStringLiteral("/x/Status.plist"));
         },
         QString()},
    };
    for (const Case& c : cases) {
        test::TempHome home;
        const QString destination = home.file(QStringLiteral("job"));
        c.build(destination);
        const std::optional<QString> found = find_completed_backup(destination);
        // A found path is compared as destination plus the relative path; an empty expectation
        // means nullopt.
        EXPECT_EQ(found.value_or(QString()),
                  c.found.isEmpty() ? QString() : destination + QLatin1Char('/') + c.found)
            << c.name;
    }
}

// The check returns 2 for Manifest.db, the byte count of "db", and fails with "<name> is empty."
// or "<name> is missing.".
TEST(BackupDestination, RequiredFilesMustHoldSomething) {
    test::TempHome home;
    const QString folder = home.file(QStringLiteral("leaf"));
    make_backup(folder);
    EXPECT_EQ(check_required_backup_file(folder, QStringLiteral("Manifest.db")), 2);
    test::write_file(folder + QStringLiteral("/Info.plist"), QByteArray());
    EXPECT_EQ(failure_of([&] { check_required_backup_file(folder, QStringLiteral("Info.plist")); }),
              QStringLiteral("Info.plist is empty."));
    QFile::remove(folder + QStringLiteral("/Manifest.plist"));
    EXPECT_EQ(failure_of([&] { check_required_backup_file(folder, QStringLiteral("Manifest.plist")); }),
              QStringLiteral("Manifest.plist is missing."));
}

// Only a folder whose name matches the job pattern and that sits directly in the save root is
// deleted; any other is kept and gets INCOMPLETE_BACKUP_MARKER inside. Each call logs one line to
// the diagnostics log with its reason, whether it removed or failed.
TEST(BackupDestination, RemovesOnlyJobFoldersOfTheSaveRootAndMarksTheRest) {
    test::TempHome home;
    const QString root = home.file(QStringLiteral("Backups"));
    const QString log = home.file(QStringLiteral("diagnostics.log"));
    struct Case {
        const char* name;
        QString destination;
        bool removed;
    };
    const std::vector<Case> cases = {
        {"job folder with a partial backup", root + QStringLiteral("/20250314-093015"), true},
        {"job folder with a counter", root + QStringLiteral("/20250314-093015-01"), true},
        {"not a job folder name", root + QStringLiteral("/My Backup"), false},
        {"not directly in the save root", root + QStringLiteral("/x/20250314-093015"), false},
    };
    for (const Case& c : cases) {
        // Every case holds a partial backup with state new, so only the folder's name and place
        // decide.
        make_backup(c.destination + QStringLiteral("/") + OLD_UDID, "new");
        const bool removed =
            remove_incomplete_backup_destination(c.destination, root, QStringLiteral("test"), log);
        EXPECT_EQ(removed, c.removed) << c.name;
        EXPECT_EQ(QFileInfo::exists(c.destination), !c.removed) << c.name;
        EXPECT_EQ(QFileInfo::exists(c.destination + QLatin1Char('/') + INCOMPLETE_BACKUP_MARKER), !c.removed)
            << c.name;
    }
    const QString written = QString::fromUtf8(test::read_file(log));
    // Two of the four cases remove and two fail, and the failures name the pattern mismatch.
    EXPECT_EQ(written.count(QStringLiteral("Incomplete backup destination removed | reason=test")), 2);
    EXPECT_EQ(written.count(QStringLiteral("Incomplete backup cleanup failed | reason=test")), 2);
    EXPECT_TRUE(written.contains(
        QStringLiteral("error=Incomplete backup path did not match the Quillbrook job-folder "
                       "pattern.")));
    // An empty destination reports true with nothing to remove.
    EXPECT_TRUE(remove_incomplete_backup_destination(QString(), root, QStringLiteral("test"), log));
}

// The job folders that runs which were killed or crashed left behind go at the next start; those of a
// run that still goes on, of another computer, or holding a backup the phone finished, stay.
TEST(BackupDestination, StartUpRemovesTheFoldersOfKilledRunsOnly) {
    test::TempHome home;
    const QString root = home.file(QStringLiteral("Backups"));
    const QString host = QSysInfo::machineHostName();
    // Builds the owner record a run keeps in its job folder: pid, host and purpose lines. The
    // cases rely on PID 999999 not being a running process.
    const auto owner = [](qint64 pid, const QString& on) {
        return QStringLiteral("pid=%1\nhost=%2\npurpose=iphone-backup\n").arg(pid).arg(on).toUtf8();
    };
    struct Case {
        const char* name;
        QString folder;
        QByteArray record; // empty: none
        const char* snapshot;
        bool marked;
        bool kept;
    };
    // new_backup_destination writes the current process's owner record into live, so it counts as
    // a run still going on.
    const QString live = new_backup_destination(root, QDateTime(QDate(2025, 3, 14), QTime(9, 0, 0)));
    const std::vector<Case> cases = {
        {"set aside by an earlier run", root + QStringLiteral("/20250301-100000"), {}, "new", true, false},
        {"its run was killed", root + QStringLiteral("/20250301-110000"), owner(999999, host), "new", false,
         false},
        {"its run still goes on", live, {}, "new", false, true},
        {"another computer's run", root + QStringLiteral("/20250301-120000"), owner(999999, host + u'x'),
         "new", false, true},
        {"killed after the phone had finished", root + QStringLiteral("/20250301-130000"),
         owner(999999, host), "finished", false, true},
        {"no owner: not ours to judge", root + QStringLiteral("/20250301-140000"), {}, "new", false, true},
        {"not a job folder name", root + QStringLiteral("/Old Backup"), owner(999999, host), "new", false,
         true},
    };
    for (const Case& c : cases) {
        // Each folder gets a backup with the given snapshot state, its owner record if any, and
        // the marker when set aside earlier.
        make_backup(c.folder + u'/' + OLD_UDID, c.snapshot);
        if (!c.record.isEmpty()) {
            test::write_file(c.folder + QStringLiteral("/.quillbrook-owner"), c.record);
        }
        if (c.marked) {
            test::write_file(c.folder + u'/' + INCOMPLETE_BACKUP_MARKER, "x");
        }
    }
    // Exactly two go: the folder marked by an earlier run and the one whose owner on this host is
    // not running. Another host, a finished snapshot, no record or a name outside the job pattern
    // keep the folder.
    EXPECT_EQ(cleanup_quarantined_backup_destinations(root), 2);
    for (const Case& c : cases) {
        EXPECT_EQ(QFileInfo::exists(c.folder), c.kept) << c.name;
    }
    // The finished backup is an ordinary backup now; the live run keeps its record.
    EXPECT_FALSE(QFileInfo::exists(cases[4].folder + QStringLiteral("/.quillbrook-owner")));
    EXPECT_TRUE(QFileInfo::exists(live + QStringLiteral("/.quillbrook-owner")));
}

// Runs the fake backup tool to its end and returns its exit code.
int run_to_end(BackupProcess& process) {
    // A missing exit code turns into -999, which no expected code equals, so such a run fails the
    // comparison.
    EXPECT_TRUE(process.wait_for_finished(std::chrono::seconds(60)));
    return process.exit_code().value_or(-999);
}

// Each fake tool version completes a backup: the log is named backup-<8 digits>-<6 digits>.log in
// logs_dir, progress ends at 100 with receiving and unencrypted set, and the finished backup is
// the UDID's folder with no Snapshot folder left in it.
TEST(BackupProcess, WholeRunsOfEachToolGeneration) {
    for (const char* version : {"1.3.0", "1.4.0", "master"}) {
        test::TempHome home;
        FakeDevice fake(home);
        fake.phone()["version"] = version;
        fake.add_device(NEW_UDID)["backup"]["template"] = fake.backup_template().toStdString();
        fake.save();
        const QString destination = new_backup_destination(home.file(QStringLiteral("Backups")));
        // An empty password means BACKUP_PASSWORD is left out of the tool's environment.
        auto process = launch_mobilebackup2(NEW_UDID, destination, QString());
        EXPECT_TRUE(process->log_open());
        EXPECT_TRUE(QFileInfo(process->log_path())
                        .fileName()
                        .contains(QRegularExpression(QStringLiteral("^backup-\\d{8}-\\d{6}\\.log$"))));
        EXPECT_EQ(QFileInfo(process->log_path()).path(), logs_dir());
        EXPECT_EQ(run_to_end(*process), 0) << version;
        const BackupProgress progress = mobilebackup2_progress(process.get());
        EXPECT_EQ(progress.percent, std::optional<int>(100)) << version;
        EXPECT_TRUE(progress.receiving) << version;
        EXPECT_TRUE(progress.unencrypted) << version;
        EXPECT_TRUE(mobilebackup2_log_tail(process.get()).contains(QStringLiteral("Backup Successful.")))
            << version;
        EXPECT_EQ(find_completed_backup(destination),
                  std::optional<QString>(destination + QLatin1Char('/') + NEW_UDID))
            << version;
        EXPECT_FALSE(
            QFileInfo::exists(destination + QLatin1Char('/') + NEW_UDID + QStringLiteral("/Snapshot")));
        // Closing twice and closing a null process are both accepted.
        close_mobilebackup2_log(process.get());
        EXPECT_FALSE(process->log_open());
        close_mobilebackup2_log(process.get());
        close_mobilebackup2_log(nullptr);
    }
}

// The password reaches the tool only as BACKUP_PASSWORD: an inherited value is dropped when none
// is given, so the recorded env holds null; the arguments are exactly -u UDID backup destination,
// stdin is recorded as null, and the log never contains the password.
TEST(BackupProcess, PasswordReachesOnlyTheToolsEnvironmentAndNeverItsArguments) {
    struct Case {
        QString password;
        nlohmann::json seen;
    };
    for (const Case& c : {Case{QStringLiteral("s3cret"), "s3cret"}, Case{QString(), nullptr}}) {
        test::TempHome home;
        FakeDevice fake(home);
        fake.add_device(OLD_UDID);
        home.set_env("BACKUP_PASSWORD", QStringLiteral("inherited"));
        const QString destination = new_backup_destination(home.file(QStringLiteral("Backups")));
        auto process = launch_mobilebackup2(OLD_UDID, destination, c.password);
        run_to_end(*process);
        const auto calls = fake.calls_of(QStringLiteral("idevicebackup2"));
        ASSERT_FALSE(calls.empty());
        const nlohmann::json& call = calls.front();
        EXPECT_EQ(call["env"]["BACKUP_PASSWORD"], c.seen);
        EXPECT_EQ(call["args"],
                  nlohmann::json({"-u", OLD_UDID.toStdString(), "backup", destination.toStdString()}));
        EXPECT_EQ(call["stdin"], "null");
        EXPECT_FALSE(test::read_file(process->log_path()).contains("s3cret"));
    }
}

// POSIX keeps only the low 8 bits of an exit status, so the tool's negative codes wrap: -105
// becomes 151, -212 becomes 44 and -1 becomes 255.
TEST(BackupProcess, FailedRunsLeaveNoCompletedBackup) {
    struct Case {
        const char* scenario;
        int exit_code; // as POSIX reports the tool's negative codes
        const char* last_line;
    };
    const std::vector<Case> cases = {
        {"error105", 151, "Backup Failed (Error Code 105)."},
        {"connection_lost", 255, "Backup Aborted."},
        {"phone_cancel", 255, "Backup Aborted."},
        {"refuse212", 44, "Backup Failed (Error Code 212)."},
        // Exit code 0 with a snapshot the phone never finished: not a backup.
        {"code0_unfinished", 0, "Backup Failed (Error Code 0)."},
    };
    for (const Case& c : cases) {
        test::TempHome home;
        FakeDevice fake(home);
        nlohmann::json& device = fake.add_device(OLD_UDID);
        device["backup"] = {{"scenario", c.scenario}, {"template", fake.backup_template().toStdString()}};
        fake.save();
        const QString destination = new_backup_destination(home.file(QStringLiteral("Backups")));
        auto process = launch_mobilebackup2(OLD_UDID, destination, QString());
        EXPECT_EQ(run_to_end(*process), c.exit_code) << c.scenario;
        EXPECT_TRUE(mobilebackup2_log_tail(process.get()).trimmed().endsWith(QLatin1String(c.last_line)))
            << c.scenario;
        EXPECT_EQ(find_completed_backup(destination), std::nullopt) << c.scenario;
        EXPECT_TRUE(
            QFileInfo::exists(destination + QLatin1Char('/') + OLD_UDID + QStringLiteral("/Info.plist")))
            << c.scenario << ": the tool writes Info.plist before the phone sends anything";
    }
}

// The fake holds its start back by 1 s and sends blocks 15 ms apart, so at first the log is empty
// and progress is default; the loop then samples progress every 10 ms until the tool exits.
TEST(BackupProcess, BufferedOutputWhileThePhoneWaitsThenProgressAndPhases) {
    test::TempHome home;
    FakeDevice fake(home);
    nlohmann::json& device = fake.add_device(OLD_UDID);
    device["backup"] = {
        {"template", fake.backup_template().toStdString()}, {"start_delay_ms", 1000}, {"block_delay_ms", 15}};
    fake.save();
    const QString destination = new_backup_destination(home.file(QStringLiteral("Backups")));
    auto process = launch_mobilebackup2(OLD_UDID, destination, QString());
    ASSERT_FALSE(fake.wait_for_call(QStringLiteral("idevicebackup2"), QStringLiteral("backup")).is_null());
    // The tool's preamble sits in its output buffer while the phone waits for the passcode.
    EXPECT_EQ(QFileInfo(process->log_path()).size(), 0);
    EXPECT_EQ(mobilebackup2_progress(process.get()), BackupProgress{});

    // Every figure seen must come with receiving set; the figures may never drop, must include one
    // strictly between 0 and 100, and at least one must come with the passcode wait flag.
    std::vector<int> seen;
    bool waiting_seen_with_figures = false;
    while (process->running()) {
        const BackupProgress progress = mobilebackup2_progress(process.get());
        if (progress.percent) {
            seen.push_back(*progress.percent);
            EXPECT_TRUE(progress.receiving);
            waiting_seen_with_figures = waiting_seen_with_figures || progress.waiting_for_passcode;
        }
        QThread::msleep(10);
    }
    EXPECT_EQ(process->exit_code(), std::optional<int>(0));
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << "overall progress never goes back";
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](int p) { return p > 0 && p < 100; }));
    EXPECT_TRUE(waiting_seen_with_figures) << "the late request line arrived together with the first figures";
}

// Terminate gets one second: a tool busy transferring aborts with 255 and ends its log with
// Exiting... and Backup Aborted., while one waiting on a silent phone needs kill, giving 128 plus
// SIGKILL's number.
TEST(BackupProcess, CancelStopsTheTool) {
    struct Case {
        const char* name;
        nlohmann::json backup;
        bool stops_on_terminate; // within a second
    };
    const std::vector<Case> cases = {
        {"during transfer: the tool aborts cleanly", {{"block_delay_ms", 200}}, true},
        // A silent phone: the tool only looks at the request after its 30-second receive wait.
        {"phone silent: only the kill ends it", {{"scenario", "silent"}}, false},
    };
    for (const Case& c : cases) {
        test::TempHome home;
        FakeDevice fake(home);
        nlohmann::json& device = fake.add_device(OLD_UDID);
        device["backup"] = c.backup;
        device["backup"]["template"] = fake.backup_template().toStdString();
        fake.save();
        const QString destination = new_backup_destination(home.file(QStringLiteral("Backups")));
        auto process = launch_mobilebackup2(OLD_UDID, destination, QString());
        ASSERT_FALSE(
            fake.wait_for_call(QStringLiteral("idevicebackup2"), QStringLiteral("backup")).is_null());
        QThread::msleep(100);
        // The run must still be going after the pause, or the terminate would test nothing.
        ASSERT_TRUE(process->running()) << c.name;
        process->terminate();
        const bool stopped = process->wait_for_finished(std::chrono::milliseconds(1000));
        EXPECT_EQ(stopped, c.stops_on_terminate) << c.name;
        if (stopped) {
            EXPECT_EQ(process->exit_code(), std::optional<int>(255)) << c.name;
            const QString log = mobilebackup2_log_tail(process.get());
            EXPECT_TRUE(log.contains(QStringLiteral("Exiting...")));
            EXPECT_TRUE(log.trimmed().endsWith(QStringLiteral("Backup Aborted."))) << c.name;
        } else {
            process->kill();
            ASSERT_TRUE(process->wait_for_finished(std::chrono::seconds(5))) << c.name;
            // A killed process reports 128 plus the signal number here, 137 for SIGKILL on Linux.
            EXPECT_EQ(process->exit_code(), std::optional<int>(128 + SIGKILL)) << c.name;
        }
        // Neither way of stopping leaves a completed backup.
        EXPECT_EQ(find_completed_backup(destination), std::nullopt) << c.name;
    }
}

// Every refusal comes before the tool starts: no logs folder and no recorded call. A UDID with a
// quote, ampersand, space or leading dash is refused as a bad device value, and an empty one as no
// phone.
TEST(BackupProcess, RefusesBeforeAnythingStarts) {
    struct Case {
        const char* name;
        QString udid;
        bool tools;
        QString failure_start;
    };
    const std::vector<Case> cases = {
        {"no phone", QString(), true, QStringLiteral("No iPhone is connected.")},
        {"quote and ampersand", QStringLiteral("abc\" & calc"), true,
         QStringLiteral("The connected device reported")},
        {"space", QStringLiteral("abc def"), true, QStringLiteral("The connected device reported")},
        {"option-like", QStringLiteral("-i"), true, QStringLiteral("The connected device reported")},
        {"tools missing", OLD_UDID, false, QStringLiteral("iPhone backup tools are not installed.")},
    };
    for (const Case& c : cases) {
        test::TempHome home;
        std::optional<FakeDevice> fake;
        if (c.tools) {
            fake.emplace(home);
            fake->add_device(OLD_UDID);
        } else {
            // With no fake device installed, PATH points at an empty folder so no backup tool can
            // be found.
            home.set_env("PATH", home.file(QStringLiteral("empty")));
        }
        const QString destination = home.file(QStringLiteral("dest"));
        QDir().mkpath(destination);
        EXPECT_TRUE(failure_of([&] {
                        launch_mobilebackup2(c.udid, destination, QString());
                    }).startsWith(c.failure_start))
            << c.name;
        EXPECT_FALSE(QFileInfo::exists(logs_dir())) << c.name << ": no tool log";
        EXPECT_TRUE(!fake || fake->calls().empty()) << c.name;
    }
}

// The tool path and destination get backslashes and quotes, and the whole command gets one more
// pair of quotes that cmd's /s /c strips; /d skips AutoRun commands and /v:off turns off delayed
// expansion so ! in paths stays literal. An empty first argument falls back to cmd.exe.
TEST(BackupProcess, WindowsCommandLineAndEnvironment) {
    EXPECT_EQ(QString::fromStdWString(backup_command_line(
                  L"C:\\Windows\\system32\\cmd.exe",
                  L"C:/Users/Ann/AppData/Local/Quillbrook/MobileBackup2/tools/idevicebackup2.exe",
                  NEW_UDID.toStdWString(), L"D:/Backups/20250314-093015")),
              QStringLiteral(
                  "\"C:\\Windows\\system32\\cmd.exe\" /d /v:off /s /c \"\"C:\\Users\\Ann\\AppData\\Local\\"
                  "Quillbrook\\MobileBackup2\\tools\\idevicebackup2.exe\" -u \"00008110-001A2B3C4D5E801E\" "
                  "backup \"D:\\Backups\\20250314-093015\"\""));
    EXPECT_EQ(QString::fromStdWString(backup_command_line(L"", L"T", L"U", L"D")),
              QStringLiteral("\"cmd.exe\" /d /v:off /s /c \"\"T\" -u \"U\" backup \"D\"\""))
        << "without COMSPEC";
    // The tool's environment keeps other variables such as PATH, drops an inherited
    // BACKUP_PASSWORD when the password is empty and sets it otherwise.
    QProcessEnvironment base;
    base.insert(QStringLiteral("BACKUP_PASSWORD"), QStringLiteral("inherited"));
    base.insert(QStringLiteral("PATH"), QStringLiteral("/bin"));
    EXPECT_FALSE(_mobilebackup2_environment(base, QString()).contains(QStringLiteral("BACKUP_PASSWORD")));
    EXPECT_EQ(_mobilebackup2_environment(base, QStringLiteral("pw")).value(QStringLiteral("BACKUP_PASSWORD")),
              QStringLiteral("pw"));
    EXPECT_EQ(_mobilebackup2_environment(base, QString()).value(QStringLiteral("PATH")),
              QStringLiteral("/bin"));
}

} // namespace
} // namespace qb
