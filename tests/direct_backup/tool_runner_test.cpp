/*
 * Runs small shell scripts through _run_capture and checks what comes back: the exit code, both
 * output channels decoded as UTF-8, and the input, working folder and environment the child sees.
 * It also checks how a time-out and a stop request of the calling thread end the child.
 * _powershell_capture and _powershell_quote are checked only for the answer they give off Windows.
 */
#include "common/error.h"
#include "direct_backup/runtime_folders.h"
#include "direct_backup/tool_runner.h"
#include "support/qt_printers.h"
#include "support/temp_home.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <gtest/gtest.h>

namespace qb {
namespace {

// A shell script in the temporary home, made executable.
QString script(const test::TempHome& home, const QString& name, const QByteArray& body) {
    // The shebang makes sh run the body, and owner-only execute permission is enough because the
    // test process owns the file.
    const QString path = home.file(name);
    test::write_file(path, "#!/bin/sh\n" + body);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

TEST(ToolRunner, CapturesBothChannelsExitCodeAndDecodesUtf8) {
    test::TempHome home;
    struct Case {
        const char* name;
        QByteArray body;
        CapturedRun expected;
    };
    // The third case prints the UTF-8 bytes of ä and then a lone \377 byte, which is not valid
    // UTF-8 and must come back as U+FFFD. The last case expects a death by signal 9 to be reported
    // as 128 plus the signal number, which is the shell convention.
    const std::vector<Case> cases = {
        {"success on stdout",
         "echo 'SUCCESS: Validated'\n",
         {0, QStringLiteral("SUCCESS: Validated\n"), QString()}},
        {"error on stderr",
         "echo 'ERROR: Unable to retrieve device list!' >&2\nexit 255\n",
         {255, QString(), QStringLiteral("ERROR: Unable to retrieve device list!\n")}},
        {"phone name in UTF-8 and a broken byte",
         "printf 'Gerät \\377\\n'\n",
         {0, QStringLiteral("Gerät \uFFFD\n"), QString()}},
        {"killed by a signal", "kill -9 $$\n", {128 + 9, QString(), QString()}},
    };
    for (const Case& c : cases) {
        // t.sh is rewritten with the case's body on each pass, so every run sees only its own
        // script.
        const CapturedRun run = _run_capture({script(home, QStringLiteral("t.sh"), c.body)});
        EXPECT_EQ(run.exit_code, c.expected.exit_code) << c.name;
        EXPECT_EQ(run.out, c.expected.out) << c.name;
        EXPECT_EQ(run.err, c.expected.err) << c.name;
    }
}

TEST(ToolRunner, ChildSeesNullInputTheToolsFolderAndTheGivenEnvironment) {
    test::TempHome home;
    const QString program = script(home, QStringLiteral("probe.sh"),
                                   "if read line; then echo input; else echo no-input; fi\npwd\n"
                                   "echo \"secret=${SECRET-unset}\"\n");
    // Without a tools folder the caller's folder is used; with one, the child runs there.
    EXPECT_TRUE(_run_capture({program}).out.startsWith(QStringLiteral("no-input\n")));
    // Creating the folder is what moves the child's working folder to tools_dir(). The extra
    // argument "ignored" must not change the script's output.
    QDir().mkpath(tools_dir());
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("SECRET"), QStringLiteral("only-for-this-child"));
    const CapturedRun run =
        _run_capture({program, QStringLiteral("ignored")}, std::chrono::seconds(12), environment);
    const QStringList lines = run.out.split(QLatin1Char('\n'));
    // ASSERT ends the test before lines[2] is read if the script printed fewer lines.
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[0], QStringLiteral("no-input"));
    // Both paths are canonicalized because pwd may print a path that goes through a symbolic link.
    EXPECT_EQ(QFileInfo(lines[1]).canonicalFilePath(), QFileInfo(tools_dir()).canonicalFilePath());
    EXPECT_EQ(lines[2], QStringLiteral("secret=only-for-this-child"));
    // SECRET was given only to the child's environment, so the test process itself must still lack
    // it.
    EXPECT_FALSE(qEnvironmentVariableIsSet("SECRET"));
}

TEST(ToolRunner, TimeOutKillsTheChildAndSaysSo) {
    test::TempHome home;
    const QString marker = home.file(QStringLiteral("still-running"));
    // Ignores the polite signal: only a kill ends it.
    const QString program = script(home, QStringLiteral("hang.sh"),
                                   "trap '' TERM\nsleep 5\necho late > '" + marker.toUtf8() + "'\n");
    QElapsedTimer timer;
    timer.start();
    try {
        // 300 ms is far shorter than the script's 5 s sleep, so only the time-out can end this
        // call. If the line after it is reached, the call returned normally.
        _run_capture({program}, std::chrono::milliseconds(300));
        ADD_FAILURE() << "no time-out";
    } catch (const ToolTimeout& timeout) {
        // The 300 ms limit appears in the message as 0.3 seconds, after the script's file name.
        EXPECT_EQ(timeout.message(),
                  QStringLiteral("hang.sh did not finish within 0.3 seconds and was stopped."));
    }
    // Finishing under 3 s shows the runner did not wait for the TERM-ignoring script to finish its
    // sleep.
    EXPECT_LT(timer.elapsed(), 3000);
    QThread::msleep(100);
    EXPECT_FALSE(QFileInfo::exists(marker));
}

TEST(ToolRunner, AStopRequestOfTheWorkerEndsTheChild) {
    test::TempHome home;
    const QString program = script(home, QStringLiteral("slow.sh"), "sleep 5\n");
    bool cancelled = false;
    QElapsedTimer timer;
    timer.start();
    // The lambda captures program and cancelled by reference. Both outlive the thread because
    // wait() joins it before the test ends.
    QThread* worker = QThread::create([&] {
        try {
            _run_capture({program}, std::chrono::seconds(30));
        } catch (const OperationCancelled&) {
            cancelled = true;
        }
    });
    worker->start();
    // The 200 ms pause gives the worker time to start the child before the stop is requested.
    QThread::msleep(200);
    // requestInterruption only raises a flag on the thread. The runner must notice it while
    // waiting and report OperationCancelled.
    worker->requestInterruption();
    ASSERT_TRUE(worker->wait(5000));
    delete worker;
    EXPECT_TRUE(cancelled);
    // Finishing under 4 s shows the 5 s sleep was cut short rather than waited out.
    EXPECT_LT(timer.elapsed(), 4000);
}

TEST(ToolRunner, MissingProgramAndPowerShellOffWindows) {
    test::TempHome home;
    // A path that does not exist and an empty argument list both throw Error instead of returning
    // a CapturedRun.
    EXPECT_THROW(_run_capture({home.file(QStringLiteral("no-such-tool"))}), Error);
    EXPECT_THROW(_run_capture({}), Error);
    // Off Windows no PowerShell is started. The call answers with exit code 1, no output and
    // "Windows only" on the error channel.
    const CapturedRun run = _powershell_capture(QStringLiteral("Get-Service"));
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, QString());
    EXPECT_EQ(run.err, QStringLiteral("Windows only"));
    // Each single quote is doubled, so O'Brien becomes O''Brien inside a single-quoted PowerShell
    // string. Backslashes stay as they are.
    EXPECT_EQ(_powershell_quote(QStringLiteral("C:\\Users\\O'Brien\\winget.exe")),
              QStringLiteral("C:\\Users\\O''Brien\\winget.exe"));
}

} // namespace
} // namespace qb
