/*
 * Checks how the Apple device service is found, read and started. The Windows cases feed captured
 * query output, service-control text and a scripted start watch straight into the parsing helpers.
 * The Linux cases build a fake usbmuxd host inside a temporary home and run get_apple_service and
 * start_apple_service against it, with fake pkexec and systemctl scripts on PATH. Steps inside
 * each Linux test build on the files that earlier steps left, so their order matters.
 */
#include "direct_backup/apple_service.h"
#include "support/fake_device.h"
#include "support/qt_printers.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace qb {
namespace {

// Each case pairs a captured run with the expected flags and name. The name comes from the Name
// field, not DisplayName, so the stopped case keeps AppleMobileDeviceService. A run whose first
// field is 1 reads as absent even though its output names a running service.
TEST(AppleService, ParsesTheWindowsServiceQuery) {
    struct Case {
        const char* name;
        CapturedRun run;
        bool present;
        bool running;
        QString service_name;
    };
    const std::vector<Case> cases = {
        {"running",
         {0,
          QStringLiteral("{\"Name\":\"Apple Mobile Device Service\",\"DisplayName\":\"Apple Mobile "
                         "Device Service\",\"Status\":\"Running\"}\r\n"),
          {}},
         true,
         true,
         QStringLiteral("Apple Mobile Device Service")},
        {"stopped",
         {0,
          QStringLiteral(
              "{\"Name\":\"AppleMobileDeviceService\",\"DisplayName\":\"x\",\"Status\":\"Stopped\"}"),
          {}},
         true,
         false,
         QStringLiteral("AppleMobileDeviceService")},
        {"nothing found", {0, QString(), {}}, false, false, QString()},
        {"query failed",
         {1, QStringLiteral("{\"Name\":\"x\",\"Status\":\"Running\"}"), {}},
         false,
         false,
         QString()},
        {"not JSON", {0, QStringLiteral("{Name=x"), {}}, false, false, QString()},
    };
    for (const Case& c : cases) {
        const AppleService service = _parse_apple_service(c.run);
        EXPECT_EQ(service.present, c.present) << c.name;
        EXPECT_EQ(service.running, c.running) << c.name;
        EXPECT_EQ(service.name, c.service_name) << c.name;
    }
}

// The state is the word after the STATE number, lower-cased, so START_PENDING gives start_pending,
// and the PID line is read as a number; text without these lines, such as an OpenService failure,
// gives unknown and 0.
TEST(AppleService, ParsesServiceControlOutputAndQuotesNames) {
    const AppleServiceRuntime pending = _parse_service_runtime(QStringLiteral(
        "SERVICE_NAME: Apple Mobile Device Service\r\n        TYPE               : 10  WIN32_OWN_PROCESS\r\n"
        "        STATE              : 2  START_PENDING\r\n        PID                : 4242\r\n"));
    EXPECT_EQ(pending.state, QStringLiteral("start_pending"));
    EXPECT_EQ(pending.pid, 4242);
    const AppleServiceRuntime none = _parse_service_runtime(QStringLiteral("[SC] OpenService FAILED 1060"));
    EXPECT_EQ(none.state, QStringLiteral("unknown"));
    EXPECT_EQ(none.pid, 0);
    EXPECT_EQ(_apple_service_runtime(QStringLiteral("anything")).state, QStringLiteral("unknown"));
    // Each single quote is doubled, so Apple's becomes Apple''s and the PowerShell single-quoted
    // literal stays closed around the whole name.
    EXPECT_EQ(
        _start_service_parameters(QStringLiteral("Apple's Service")),
        QStringLiteral("-NoProfile -ExecutionPolicy Bypass -Command \"Start-Service -Name 'Apple''s Service' "
                       "-ErrorAction Stop\""));
}

// _watch_service_start takes its clock, pause and probes as callbacks, so a fake clock that gains
// 500 ms per pause lets a 45-second watch run without waiting.
TEST(AppleService, WatchesARequestedStart) {
    struct Case {
        const char* name;
        std::vector<QString> states; // what the service control tool says at each pass (the last repeats)
        int running_at_pass;         // -1: never
        bool success;
        QString message_start;
    };
    // The message prefixes tell apart a start that comes up, one that turns to stopped, one still
    // pending at the deadline (startpending counts as pending too) and a service never seen.
    const std::vector<Case> cases = {
        {"comes up",
         {QStringLiteral("start_pending")},
         3,
         true,
         QStringLiteral("Apple connection service is running.")},
        {"pending, then stopped",
         {QStringLiteral("start_pending"), QStringLiteral("stopped")},
         -1,
         false,
         QStringLiteral("RESTART_RECOMMENDED:Apple Connection Service failed to start.")},
        {"stays pending",
         {QStringLiteral("startpending")},
         -1,
         false,
         QStringLiteral("RESTART_RECOMMENDED:Apple Connection Service did not finish starting.")},
        {"never seen",
         {QStringLiteral("unknown")},
         -1,
         false,
         QStringLiteral(
             "Apple Connection Service could not be started. Windows did not report a running service.")},
    };
    for (const Case& c : cases) {
        qint64 clock = 0;
        int pass = 0;
        // runtime_reads indexes states and is clamped to the last entry, so the last state repeats
        // on every later read.
        int runtime_reads = 0;
        ServiceStartWatch watch;
        watch.limit_ms = 45000;
        watch.pause = [&] {
            clock += 500;
            ++pass;
        };
        watch.elapsed_ms = [&] { return clock; };
        watch.service = [&] {
            AppleService service;
            service.present = true;
            // With running_at_pass 3 the service reads as running after the third pause, at 1500
            // ms on the fake clock; -1 keeps it stopped throughout.
            service.running = c.running_at_pass >= 0 && pass >= c.running_at_pass;
            return service;
        };
        watch.runtime = [&] {
            AppleServiceRuntime runtime;
            runtime.state =
                c.states[std::min<size_t>(static_cast<size_t>(runtime_reads++), c.states.size() - 1)];
            return runtime;
        };
        const auto [success, message] = _watch_service_start(watch);
        EXPECT_EQ(success, c.success) << c.name;
        EXPECT_TRUE(message.startsWith(c.message_start)) << c.name << ": " << message.toStdString();
        // Only single-state cases that never run must wait out the whole limit; the
        // pending-then-stopped case may end early once stopped is seen, so the clock is checked
        // only here.
        if (c.running_at_pass < 0 && c.states.size() == 1) {
            EXPECT_GE(clock, 45000) << c.name << ": watched until the deadline";
        }
    }
}

// Points every path the DeviceHost probes into the temporary home; only run/ is created, so the
// socket's folder exists while program and rules stay absent until install.
struct UsbmuxdHost {
    explicit UsbmuxdHost(const test::TempHome& home) {
        host.usbmuxd_socket = home.file(QStringLiteral("run/usbmuxd"));
        host.usbmuxd_programs = {home.file(QStringLiteral("sbin/usbmuxd"))};
        host.udev_rule_dirs = {home.file(QStringLiteral("etc/udev/rules.d")),
                               home.file(QStringLiteral("lib/udev/rules.d"))};
        host.sysfs_root = home.file(QStringLiteral("sys"));
        QDir().mkpath(home.file(QStringLiteral("run")));
    }
    // Writes a placeholder program and, when asked, a rule in lib/udev/rules.d naming
    // usbmuxd.service; with that rule the service is expected to count as starting on demand.
    void install(const test::TempHome& home, bool with_udev_rule) const {
        test::write_file(home.file(QStringLiteral("sbin/usbmuxd")), "binary");
        if (with_udev_rule) {
            test::write_file(
                home.file(QStringLiteral("lib/udev/rules.d/39-usbmuxd.rules")),
                "# usbmuxd\nSUBSYSTEM==\"usb\", ENV{PRODUCT}==\"5ac/12[9a][0-9a-f]/*\", ACTION==\"add\", "
                "ENV{SYSTEMD_WANTS}=\"usbmuxd.service\"\n");
        }
    }
    DeviceHost host;
};

TEST(AppleService, FindsUsbmuxdAndTellsOnDemandFromStopped) {
    test::TempHome home;
    const UsbmuxdHost fake(home);
    struct Expect {
        bool present, running, on_demand;
    };
    const auto check = [&](const char* name, Expect expected) {
        const AppleService service = get_apple_service(fake.host);
        EXPECT_EQ(service.present, expected.present) << name;
        EXPECT_EQ(service.running, expected.running) << name;
        EXPECT_EQ(service.starts_on_demand, expected.on_demand) << name;
        if (expected.present) {
            EXPECT_EQ(service.name, QStringLiteral("usbmuxd")) << name;
        }
    };
    check("not installed", {false, false, false});
    fake.install(home, false);
    check("installed, no activation, not running", {true, false, false});
    fake.install(home, true);
    // Debian's normal state with no phone: not a fault, it starts when the iPhone is plugged in.
    check("installed with udev activation", {true, true, true});
    // An empty file of the same name in etc/udev/rules.d replaces the lib copy, so activation
    // counts as off and the service reads as stopped.
    test::write_file(home.file(QStringLiteral("etc/udev/rules.d/39-usbmuxd.rules")), "");
    check("activation masked by an empty rule of the same name", {true, false, false});
    {
        const test::ListeningSocket socket(fake.host.usbmuxd_socket);
        check("socket accepts", {true, true, false});
    }
}

// A fake pkexec and systemctl on the search path; systemctl records its arguments.
void install_admin_fakes(test::TempHome& home, const QByteArray& pkexec_body) {
    // PATH is replaced by the script folder alone, so start_apple_service finds these fakes and no
    // real tools; each script gets just the owner's read, write and execute bits.
    const QString bin = home.file(QStringLiteral("admin-bin"));
    const auto write_script = [&](const QString& name, const QByteArray& body) {
        const QString path = bin + QLatin1Char('/') + name;
        test::write_file(path, "#!/bin/sh\n" + body);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    };
    write_script(QStringLiteral("pkexec"), pkexec_body);
    write_script(QStringLiteral("systemctl"),
                 "echo \"$@\" > '" + home.file(QStringLiteral("systemctl.args")).toUtf8() + "'\n");
    home.set_env("PATH", bin);
}

TEST(AppleService, StartsUsbmuxdThroughPkexec) {
    test::TempHome home;
    const UsbmuxdHost fake(home);
    fake.install(home, false);

    // With PATH pointing at an empty folder neither pkexec nor systemctl can be found, so the
    // start fails and its message ends with the command to run by hand.
    home.set_env("PATH", home.file(QStringLiteral("empty-bin")));
    auto [started, message] = start_apple_service(QStringLiteral("usbmuxd"), fake.host);
    EXPECT_FALSE(started);
    EXPECT_TRUE(message.endsWith(QStringLiteral("sudo systemctl start usbmuxd"))) << message.toStdString();

    // The administrator prompt refused: the start was asked for, and the user is told.
    const auto expect_refused = [&] {
        // The fake pkexec exits 126, the code pkexec uses when authorisation is not obtained, and
        // the start must turn it into the refusal message.
        install_admin_fakes(home, "exit 126\n");
        const auto [refused_start, refusal] = start_apple_service(QStringLiteral("usbmuxd"), fake.host);
        EXPECT_FALSE(refused_start);
        EXPECT_EQ(refusal, QStringLiteral("Administrator permission was not granted, so the Apple connection "
                                          "service could not be started."));
    };
    expect_refused();

    // A name starting with a dash could reach systemctl as an option, so it is refused and no
    // arguments file appears.
    std::tie(started, message) = start_apple_service(QStringLiteral("--now usbmuxd"), fake.host);
    EXPECT_FALSE(started) << "a name that could be read as an option is refused";
    EXPECT_FALSE(QFileInfo::exists(home.file(QStringLiteral("systemctl.args"))));

    // Authorised: systemctl runs as asked, and the service's socket appears a moment later.
    install_admin_fakes(home, "exec \"$@\"\n");
    std::atomic<bool> answered{false};
    std::thread service([&] {
        // The thread waits up to 500 times 10 ms for the fake systemctl to write its arguments,
        // then holds the socket open until answered is set after the start returns.
        for (int i = 0; i < 500 && !QFileInfo::exists(home.file(QStringLiteral("systemctl.args"))); ++i) {
            QThread::msleep(10);
        }
        const test::ListeningSocket socket(fake.host.usbmuxd_socket);
        while (!answered) {
            QThread::msleep(10);
        }
    });
    std::tie(started, message) = start_apple_service(QStringLiteral("usbmuxd"), fake.host);
    answered = true;
    service.join();
    EXPECT_TRUE(started) << message.toStdString();
    EXPECT_EQ(test::read_file(home.file(QStringLiteral("systemctl.args"))), QByteArray("start usbmuxd\n"));

    // Installed to start on demand, but not started although asked to be started (the check found the
    // phone plugged in and the service silent): the start is asked for, not taken for done.
    QFile::remove(home.file(QStringLiteral("systemctl.args")));
    // With the rule installed but no socket listening, the start still goes through pkexec, whose
    // refusal must be reported.
    fake.install(home, true);
    expect_refused();

    // Already running (its socket accepts): nothing is asked. The socket file of the start above is
    // still there; a service that starts again makes it anew.
    QFile::remove(fake.host.usbmuxd_socket);
    const test::ListeningSocket socket(fake.host.usbmuxd_socket);
    // An accepting socket means no pkexec or systemctl call at all: the arguments file removed
    // earlier stays absent.
    std::tie(started, message) = start_apple_service(QStringLiteral("usbmuxd"), fake.host);
    EXPECT_TRUE(started);
    EXPECT_EQ(message, QStringLiteral("Apple connection service is running."));
    EXPECT_FALSE(QFileInfo::exists(home.file(QStringLiteral("systemctl.args"))));
}

} // namespace
} // namespace qb
