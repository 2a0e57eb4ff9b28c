/*
 * Runs the built command line program against a fake set of phone tools kept in a temporary home,
 * and checks what its device and device-backup commands print, exit with, log and leave on disk.
 * DeviceSetup builds that private world: the fake tools, a listening usbmuxd socket and
 * environment variables that the child process inherits. Its phone() adds a device and saves the
 * fake's state before each run. Short runs go through run_cli; the signal tests start the program
 * with start_in_own_group and watch standard error with read_err_until, so they can signal it
 * while a backup tool is still running. Each test or case builds its own DeviceSetup, so nothing
 * carries over between them.
 */
#include "direct_backup/runtime_folders.h"
#include "support/cli_run.h"
#include "support/fake_device.h"
#include "support/process_state.h"
#include "support/qt_printers.h"
#include "support/shared_data.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <csignal>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace qb {
namespace {

using test::FakeDevice;
using test::NEW_UDID;
using test::OLD_UDID;

// The fake tools with a phone, a usbmuxd socket that accepts connections, and no system bus, all
// private to the test; the command line program inherits them.
struct DeviceSetup {
    // Declared first because the members after it are built from it. Members are constructed in
    // declaration order, so moving this line down would hand them a home that is not built yet.
    test::TempHome home;
    FakeDevice fake{home};
    // It only has to accept connections at the path that the constructor puts in the environment,
    // so the program's socket check finds it.
    test::ListeningSocket usbmuxd{home.file(QStringLiteral("usbmuxd"))};
    // Job folders go under this path, and job_folders() and every --out argument use it.
    QString root = home.file(QStringLiteral("Backups"));

    // Runs after every member above exists. The system bus address names a path under the home
    // that this setup never creates.
    DeviceSetup() {
        home.set_env("USBMUXD_SOCKET_ADDRESS",
                     QStringLiteral("UNIX:") + home.file(QStringLiteral("usbmuxd")));
        home.set_env("DBUS_SYSTEM_BUS_ADDRESS",
                     QStringLiteral("unix:path=") + home.file(QStringLiteral("no-bus")));
    }
    // Adds a device with the given UDID and copies the backup object onto it; with no argument
    // that object is the success scenario. It then points the template at the fake's backup
    // template and saves. The returned reference lets a test change more fields, but the test must
    // call fake.save() again for those changes to reach the tools, as the tests here do.
    nlohmann::json& phone(const QString& udid, const nlohmann::json& backup = {{"scenario", "success"}}) {
        nlohmann::json& device = fake.add_device(udid);
        device["backup"] = backup;
        // Set after the copy, so no backup object passed in can leave the template out.
        device["backup"]["template"] = fake.backup_template().toStdString();
        fake.save();
        return device;
    }
    // The subfolders of the backup root, one per job. A root that does not exist yet gives an
    // empty list, which is what the failure tests expect.
    QStringList job_folders() const { return QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot); }
    // Gives the text of the last .log file in the diagnostics folder, in QDir's default name
    // order. With no log it gives an empty string, so contains() checks on it then fail.
    QString diagnostics() const {
        const QStringList logs = QDir(diagnostics_dir()).entryList({QStringLiteral("*.log")}, QDir::Files);
        return logs.isEmpty()
                   ? QString()
                   : QString::fromUtf8(test::read_file(diagnostics_dir() + QLatin1Char('/') + logs.last()));
    }
};

// Checks both outputs of the device command from one saved fake: the JSON snapshot field by field,
// then the text form with one line per field.
TEST(DeviceCommand, PrintsTheSnapshotAsLinesOrJson) {
    DeviceSetup setup;
    nlohmann::json& device = setup.phone(NEW_UDID);
    // The backup domain is present but empty. With it, the snapshot reports backup encryption as
    // null in JSON and as undetermined in text.
    device["domains"]["com.apple.mobile.backup"] = nlohmann::json::object();
    // The name holds an escape sequence and a bell character. JSON carries them unchanged, while
    // the text output must show them escaped.
    device["values"]["DeviceName"] = "Ann\x1b[2J\x07 iPhone";
    setup.fake.save();

    const test::CliRun json_run = test::run_cli({QStringLiteral("device"), QStringLiteral("--json")});
    ASSERT_EQ(json_run.exit_code, 0) << json_run.err.toStdString();
    const nlohmann::json state = nlohmann::json::parse(json_run.out.toStdString());
    EXPECT_EQ(state["tools_ready"], true);
    EXPECT_EQ(state["service_running"], true);
    EXPECT_EQ(state["udid"], NEW_UDID.toStdString());
    EXPECT_EQ(state["device_ids"], nlohmann::json::array({NEW_UDID.toStdString()}));
    EXPECT_EQ(state["device_name"], "Ann\x1b[2J\x07 iPhone");
    EXPECT_EQ(state["trusted"], true);
    EXPECT_TRUE(state["backup_encryption_enabled"].is_null());
    EXPECT_EQ(state["total_data_bytes"], 110331027456LL);
    EXPECT_EQ(state["ready_to_backup"], true);

    const test::CliRun text_run = test::run_cli({QStringLiteral("device"), QStringLiteral("--quiet")});
    ASSERT_EQ(text_run.exit_code, 0);
    EXPECT_EQ(text_run.err, QString());
    const QStringList lines = text_run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // SkipEmptyParts drops blank lines, so only content lines are counted.
    EXPECT_EQ(lines.size(), 23) << "one line per field and derived value";
    EXPECT_TRUE(lines.contains(QStringLiteral("udid: ") + NEW_UDID));
    EXPECT_TRUE(lines.contains(QStringLiteral("backup_encryption_enabled: undetermined")));
    EXPECT_TRUE(lines.contains(QStringLiteral("product_type: iPhone12,1")));
    // A phone's name cannot clear the terminal or ring its bell.
    EXPECT_TRUE(lines.contains(QStringLiteral("device_name: Ann\\x1b[2J\\x07 iPhone")));
}

// Runs a full successful backup with the password on standard input. It checks the printed folder,
// the saved last-backup path, the progress lines and the diagnostics events in order.
TEST(DeviceBackupCommand, MakesABackupAndPrintsItsFolder) {
    DeviceSetup setup;
    // Replaces the default success object with one that holds only a block delay; phone() still
    // adds the template.
    setup.phone(OLD_UDID, {{"block_delay_ms", 10}});
    const test::CliRun run = test::run_cli({QStringLiteral("device-backup"), QStringLiteral("--out"),
                                            setup.root, QStringLiteral("--password-stdin")},
                                           "Sup3r-Secret\n");
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    const QStringList jobs = setup.job_folders();
    ASSERT_EQ(jobs.size(), 1);
    // The completed backup sits under the single job folder, in a subfolder named by the UDID:
    // root/<job>/OLD_UDID.
    const QString backup = setup.root + QLatin1Char('/') + jobs.first() + QLatin1Char('/') + OLD_UDID;
    EXPECT_EQ(run.out, backup + QLatin1Char('\n'));
    // The last-backup file holds exactly that path, with no trailing newline, unlike standard
    // output.
    EXPECT_EQ(test::read_file(last_backup_file()), backup.toUtf8());

    // Progress on standard error, one line per change, ending at 100 %.
    static const QRegularExpression figure(QStringLiteral("^(\\d+)% Copying data$"),
                                           QRegularExpression::MultilineOption);
    std::vector<int> figures;
    for (auto it = figure.globalMatch(run.err); it.hasNext();) {
        figures.push_back(it.next().captured(1).toInt());
    }
    ASSERT_FALSE(figures.empty()) << run.err.toStdString();
    // Sorted with no equal neighbours means strictly increasing. For example, 3, 7, 7 fails the
    // next check and 7, 3 fails this one.
    EXPECT_TRUE(std::is_sorted(figures.begin(), figures.end()));
    EXPECT_EQ(std::adjacent_find(figures.begin(), figures.end()), figures.end()) << "no repeated lines";
    EXPECT_EQ(figures.back(), 100);

    // The password went to the tool's environment only, and into no log.
    const auto calls = setup.fake.calls_of(QStringLiteral("idevicebackup2"));
    ASSERT_FALSE(calls.empty());
    // The last idevicebackup2 call that the fake recorded shows the environment the tool ran with.
    EXPECT_EQ(calls.back()["env"]["BACKUP_PASSWORD"], "Sup3r-Secret");
    const QString diagnostics = setup.diagnostics();
    EXPECT_FALSE(diagnostics.contains(QStringLiteral("Sup3r-Secret")));
    QStringList events;
    // The log's first line is skipped. From every other line, the event name is the text after the
    // first "] " and before the first " | ", so "[...] Backup progress | percent=100" gives
    // "Backup progress".
    for (const QString& line : diagnostics.split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(1)) {
        events << line.section(QStringLiteral("] "), 1).section(QStringLiteral(" | "), 0, 0);
    }
    // Progress events are taken out of the sequence and checked on their own below, so the
    // compared list holds only the fixed steps in order.
    events.removeAll(QStringLiteral("Backup progress"));
    EXPECT_EQ(
        events,
        (QStringList{
            QStringLiteral("Backup requested"), QStringLiteral("Free-space check"),
            QStringLiteral("Pre-Check complete; validating trust"), QStringLiteral("MobileBackup2 started"),
            QStringLiteral("POST-01 entered completion handler"),
            QStringLiteral("POST-02 keep-awake released"),
            QStringLiteral("POST-03 resolving completed backup path"),
            QStringLiteral("POST-04 completed backup path resolved"),
            QStringLiteral("MobileBackup2 completed"), QStringLiteral("POST-05 starting structural checks"),
            QStringLiteral("POST-06 checking required file"), QStringLiteral("POST-06 required file passed"),
            QStringLiteral("POST-07 checking required file"), QStringLiteral("POST-07 required file passed"),
            QStringLiteral("POST-08 checking required file"), QStringLiteral("POST-08 required file passed"),
            QStringLiteral("POST-09 structural validation passed")}));
    EXPECT_TRUE(diagnostics.contains(QStringLiteral("Backup progress | percent=100")));
    EXPECT_TRUE(diagnostics.contains(QStringLiteral("keep_awake=False")));
}

// Each case sets up one failure before the run. It then expects exit code 2, nothing on standard
// output, its sentence as the last line of standard error, and no job folder left behind.
TEST(DeviceBackupCommand, FailuresSayWhyAndLeaveNoJobFolder) {
    struct Case {
        const char* name;
        std::function<void(DeviceSetup&)> arrange;
        QString sentence;
    };
    // Each sentence is compared whole, so a wording change in the program must be copied here; the
    // trust case inserts the UDID with arg().
    const std::vector<Case> cases = {
        {"no phone", [](DeviceSetup&) {},
         QStringLiteral("No iPhone is connected; connect it by USB, unlock it and try again.")},
        {"two phones",
         [](DeviceSetup& s) {
             s.phone(OLD_UDID);
             s.phone(NEW_UDID);
         },
         QStringLiteral(
             "Multiple Apple devices detected (2). Disconnect all but the iPhone you want to back up.")},
        {"trust denied",
         [](DeviceSetup& s) {
             // A device with no trust record that answers a pairing attempt with a denial, which
             // gives the user-denied message expected below.
             nlohmann::json& device = s.phone(OLD_UDID);
             device["trust"] = "no_record";
             device["on_pair"] = "deny";
             s.fake.save();
         },
         QStringLiteral(
             "Could not establish iPhone trust/pairing. ERROR: Device %1 said that the user denied the trust "
             "dialog.")
             .arg(OLD_UDID)},
        {"phone error mid-run",
         [](DeviceSetup& s) {
             s.phone(OLD_UDID, {{"scenario", "error105"}});
         },
         QStringLiteral(
             "The iPhone backup ended before completion (exit code 151). No incomplete backup was kept.")},
        {"exit code 0 without a finished snapshot",
         [](DeviceSetup& s) {
             s.phone(OLD_UDID, {{"scenario", "code0_unfinished"}});
         },
         QStringLiteral(
             "The iPhone backup ended before completion (exit code 0). No incomplete backup was kept.")},
        {"tools missing",
         [](DeviceSetup& s) {
             s.phone(OLD_UDID);
             // The tools folder is removed after the phone is saved, so the device is configured
             // but the tools themselves are gone.
             QDir(s.fake.tools_folder()).removeRecursively();
         },
         QStringLiteral("iPhone backup tools are not installed; install them with: sudo apt-get update && "
                        "sudo apt-get install libimobiledevice-utils usbmuxd")},
    };
    for (const Case& c : cases) {
        // A fresh setup for each case keeps one case's devices and folders out of the next.
        DeviceSetup setup;
        c.arrange(setup);
        const test::CliRun run = test::run_cli({QStringLiteral("device-backup"), QStringLiteral("--out"),
                                                setup.root, QStringLiteral("--quiet")});
        EXPECT_EQ(run.exit_code, 2) << c.name;
        EXPECT_EQ(run.out, QString()) << c.name;
        // The only other line allowed is the low-space warning, which depends on this machine's disk.
        QStringList lines = run.err.split(QLatin1Char('\n'));
        EXPECT_EQ(lines.takeLast(), QString()) << c.name;
        ASSERT_FALSE(lines.isEmpty()) << c.name;
        EXPECT_EQ(lines.takeLast(), c.sentence) << c.name;
        for (const QString& line : lines) {
            EXPECT_TRUE(line.startsWith(QStringLiteral("Warning: only ")) &&
                        line.endsWith(QStringLiteral(" is available at the backup save location; a complete "
                                                     "backup can need more.")))
                << c.name << ": " << line.toStdString();
        }
        // This also holds for the two cases that fail after the backup tool has run and returned
        // an exit code.
        EXPECT_EQ(setup.job_folders(), QStringList()) << c.name;
    }
}

// The command line program of this build, in a process group of its own as a shell starts it, so that
// a signal sent to the group reaches it and its children as a Ctrl-C at the terminal does.
void start_in_own_group(QProcess& cli, const QStringList& args) {
    // The modifier runs in the child between fork and exec. setpgid(0, 0) makes the child the
    // leader of a new group whose id equals its pid, which lets the tests signal the whole group
    // with kill(-pid, ...).
    cli.setChildProcessModifier([] { ::setpgid(0, 0); });
    cli.start(test::binary_dir() + QStringLiteral("/src/cli/quillbrook-cli"), args);
    // A failed ASSERT in a void helper returns only from the helper, so the calling test goes on
    // and must check for itself that the program is running.
    ASSERT_TRUE(cli.waitForStarted(10000));
}

// Reads the program's standard error until it holds the text (or a minute has passed).
QString read_err_until(QProcess& cli, const QString& text) {
    // Standard error is gathered across reads because the text can arrive in pieces. Each
    // waitForReadyRead waits at most 100 ms, so the minute limit is checked often; if the text
    // never comes, whatever was read is returned.
    QString err;
    QElapsedTimer timer;
    timer.start();
    while (!err.contains(text) && timer.elapsed() < 60000) {
        cli.waitForReadyRead(100);
        err += QString::fromUtf8(cli.readAllStandardError());
    }
    return err;
}

// Ctrl-C, closing the terminal (a hang-up) and a quit request all cancel: the tool is asked to stop,
// then killed, and the unfinished folder goes.
TEST(DeviceBackupCommand, CtrlCOrAHangUpStopsEvenAToolThatIgnoresItAndRemovesTheFolder) {
    // The same scenario runs once for each of the three signals, with a fresh setup each time.
    for (const int signal : {SIGINT, SIGHUP, SIGQUIT}) {
        DeviceSetup setup;
        // The phone never answers: the tool only notices a stop request after its 30-second wait.
        setup.phone(OLD_UDID, {{"scenario", "silent"}});
        QProcess cli;
        start_in_own_group(cli, {QStringLiteral("device-backup"), QStringLiteral("--out"), setup.root});
        // The test waits for the cancel hint and then for the backup call, so the signal arrives
        // while the tool is running.
        QString err = read_err_until(cli, QStringLiteral("Ctrl-C cancels"));
        ASSERT_TRUE(err.contains(QStringLiteral("Ctrl-C cancels"))) << err.toStdString();
        // One job folder must exist before the signal, so its absence afterwards shows that the
        // program removed it.
        ASSERT_EQ(setup.job_folders().size(), 1);
        const nlohmann::json backup_call =
            setup.fake.wait_for_call(QStringLiteral("idevicebackup2"), QStringLiteral("backup"));
        ASSERT_FALSE(backup_call.is_null());
        // The pid that the fake recorded is used at the end to check that the tool process has
        // ended.
        const pid_t tool = static_cast<pid_t>(backup_call["pid"].get<long long>());

        ::kill(-static_cast<pid_t>(cli.processId()), signal);
        QElapsedTimer timer;
        timer.start();
        // The 20-second limit is shorter than the tool's 30-second wait, so the run can only end
        // in time if the program kills the tool instead of waiting for it.
        ASSERT_TRUE(cli.waitForFinished(20000)) << signal;
        EXPECT_GE(timer.elapsed(), 2000) << "the tool was given its chance to stop first";
        err += QString::fromUtf8(cli.readAllStandardError());
        // NormalExit with code 2 means the program caught the signal and exited by itself, rather
        // than being ended by the signal.
        EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit) << signal;
        EXPECT_EQ(cli.exitCode(), 2) << signal;
        EXPECT_TRUE(err.endsWith(QStringLiteral("Backup canceled. No completed backup was created.\n")))
            << err.toStdString();
        EXPECT_EQ(setup.job_folders(), QStringList()) << signal;
        EXPECT_TRUE(test::process_ends(tool)) << "the backup tool is gone";
        EXPECT_TRUE(setup.diagnostics().contains(QStringLiteral("Backup cancellation requested")));
        EXPECT_TRUE(
            setup.diagnostics().contains(QStringLiteral("Incomplete backup destination removed | reason=user "
                                                        "canceled backup")));
    }
}

// A Ctrl-C while the phone is asked to trust this computer reaches the pairing tool too; it is a cancel,
// at once, not a trust failure 45 seconds later.
TEST(DeviceBackupCommand, CtrlCWhileThePhoneIsAskedForTrustCancels) {
    DeviceSetup setup;
    // A device with no trust record whose pairing dialog stays open, so the pairing call blocks
    // until something stops it.
    nlohmann::json& device = setup.phone(OLD_UDID);
    device["trust"] = "no_record";
    device["on_pair"] = "wait"; // the Trust dialog stays open
    setup.fake.save();
    QProcess cli;
    start_in_own_group(cli, {QStringLiteral("device-backup"), QStringLiteral("--out"), setup.root});
    // The signal is sent only once the pairing tool has been called, so the cancel lands during
    // the trust prompt.
    ASSERT_FALSE(setup.fake.wait_for_call(QStringLiteral("idevicepair"), QStringLiteral("pair")).is_null());

    ::kill(-static_cast<pid_t>(cli.processId()), SIGINT);
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(cli.waitForFinished(20000));
    // Ending in well under five seconds shows the cancel took effect at once instead of waiting
    // out the pairing.
    EXPECT_LT(timer.elapsed(), 5000);
    const QString err = QString::fromUtf8(cli.readAllStandardError());
    EXPECT_EQ(cli.exitCode(), 2);
    EXPECT_TRUE(err.endsWith(QStringLiteral("\nBackup canceled. No completed backup was created.\n")))
        << err.toStdString();
    // Neither standard error nor the log may report the cancel as a trust failure.
    EXPECT_FALSE(err.contains(QStringLiteral("trust/pairing"))) << err.toStdString();
    EXPECT_TRUE(setup.diagnostics().contains(QStringLiteral("Backup cancellation requested")));
    EXPECT_FALSE(setup.diagnostics().contains(QStringLiteral("Trust/pairing failed")));
    EXPECT_EQ(setup.job_folders(), QStringList());
}

// Killed outright (kill -9, a crash, a forced log-out): the backup tool does not go on copying for
// hours, and the next run removes the folder the killed one left.
TEST(DeviceBackupCommand, AKilledRunLeavesNoToolBehindAndTheNextRunRemovesItsFolder) {
    // The silent scenario keeps the backup tool waiting, so it is still alive when the program is
    // killed.
    DeviceSetup setup;
    setup.phone(OLD_UDID, {{"scenario", "silent"}});
    QProcess cli;
    start_in_own_group(cli, {QStringLiteral("device-backup"), QStringLiteral("--out"), setup.root});
    const nlohmann::json backup_call =
        setup.fake.wait_for_call(QStringLiteral("idevicebackup2"), QStringLiteral("backup"));
    ASSERT_FALSE(backup_call.is_null());
    const pid_t tool = static_cast<pid_t>(backup_call["pid"].get<long long>());
    ASSERT_EQ(setup.job_folders().size(), 1);

    ::kill(static_cast<pid_t>(cli.processId()), SIGKILL);
    ASSERT_TRUE(cli.waitForFinished(10000));
    EXPECT_TRUE(test::process_ends(tool, std::chrono::seconds(1))) << "the backup tool outlived the program";
    ::kill(tool, SIGKILL);
    EXPECT_EQ(setup.job_folders().size(), 1) << "nothing could remove it yet";

    // The next run, whatever becomes of it (the phone is gone now), first removes the folder.
    setup.fake.phone()["devices"] = nlohmann::json::array();
    setup.fake.save();
    const test::CliRun next = test::run_cli(
        {QStringLiteral("device-backup"), QStringLiteral("--out"), setup.root, QStringLiteral("--quiet")});
    EXPECT_EQ(next.exit_code, 2);
    EXPECT_TRUE(
        next.err.endsWith(QStringLiteral("No iPhone is connected; connect it by USB, unlock it and try "
                                         "again.\n")))
        << next.err.toStdString();
    EXPECT_EQ(setup.job_folders(), QStringList());
}

} // namespace
} // namespace qb
