#include "direct_backup/tool_runner.h"

#include "common/cancel.h"
#include "common/process_output.h"
#include "direct_backup/runtime_folders.h"
#include "platform/platform.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QStringDecoder>

#ifdef Q_OS_WIN
#include "direct_backup/device_win32.h"
#endif

namespace qb {
namespace {

// The device tools print a few lines; anything beyond this is noise that must not fill memory.
constexpr qsizetype MAX_CAPTURE_BYTES = 4 * 1024 * 1024;

void stop(QProcess& process) {
    process.kill();
    process.waitForFinished(5000);
}

int exit_code_of(const QProcess& process) {
    // Qt reports the signal's number as the exit code of a crashed child; shells say 128 + signal.
    return process.exitStatus() == QProcess::CrashExit ? 128 + process.exitCode() : process.exitCode();
}

struct RawRun {
    int exit_code = 0;
    ProcessOutput output{MAX_CAPTURE_BYTES};
};

RawRun run(const QString& program, const QStringList& arguments, std::chrono::milliseconds timeout,
           const std::optional<QProcessEnvironment>& environment) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    const QString tools = tools_dir();
    if (QFileInfo(tools).isDir()) {
        process.setWorkingDirectory(tools);
    }
    if (environment) {
        process.setProcessEnvironment(*environment);
    }
    _startupinfo_hidden(process);
    // Tied to this program (a killed program leaves no tool behind) but in its process group: a tool
    // that asks for a password on the terminal (pkexec without a desktop agent) still can.
    platform::tie_child_to_program(process, platform::ChildGroup::Shared);
    const QString name = QFileInfo(program).fileName();
    process.start();
    if (!process.waitForStarted(30000)) {
        const QString reason = process.errorString();
        stop(process);
        throw Error(QStringLiteral("Could not start %1: %2.").arg(name, reason));
    }
    RawRun result;
    QElapsedTimer timer;
    timer.start();
    while (!process.waitForFinished(50)) {
        result.output.drain(process);
        if (process.state() == QProcess::NotRunning) {
            break;
        }
        try {
            check_cancelled();
        } catch (...) {
            stop(process);
            throw;
        }
        if (timer.elapsed() >= timeout.count()) {
            stop(process);
            throw ToolTimeout(name, timeout);
        }
    }
    result.output.drain(process);
    result.exit_code = exit_code_of(process);
    // A Ctrl-C at the terminal reaches a tool as well as this program: a tool that ended because the
    // user cancelled is a cancel, not a failure of the tool.
    check_cancelled();
    return result;
}

CapturedRun decoded(const RawRun& raw, OutputEncoding encoding) {
    if (encoding == OutputEncoding::SystemCodePage) {
        QStringDecoder out_decoder(QStringDecoder::System);
        QStringDecoder err_decoder(QStringDecoder::System);
        return CapturedRun{raw.exit_code, out_decoder(raw.output.out), err_decoder(raw.output.err)};
    }
    return CapturedRun{raw.exit_code, QString::fromUtf8(raw.output.out), QString::fromUtf8(raw.output.err)};
}

} // namespace

ToolTimeout::ToolTimeout(const QString& program, std::chrono::milliseconds limit)
    : Error(QStringLiteral("%1 did not finish within %2 seconds and was stopped.")
                .arg(program, QString::number(static_cast<double>(limit.count()) / 1000.0))) {}

void _startupinfo_hidden(QProcess& process) {
#ifdef Q_OS_WIN
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* arguments) {
        win32::hide_child_window(arguments->startupInfo, &arguments->flags);
    });
#else
    Q_UNUSED(process);
#endif
}

CapturedRun _run_capture(const QStringList& args, std::chrono::milliseconds timeout,
                         const std::optional<QProcessEnvironment>& environment, OutputEncoding encoding) {
    if (args.isEmpty() || args.first().isEmpty()) {
        throw Error(QStringLiteral("No program was given to run."));
    }
    const RawRun raw = run(args.first(), args.mid(1), timeout, environment);
    return decoded(raw, encoding);
}

CapturedRun _powershell_capture(const QString& command, std::chrono::milliseconds timeout) {
#ifdef Q_OS_WIN
    const RawRun raw = run(QStringLiteral("powershell.exe"),
                           {QStringLiteral("-NoProfile"), QStringLiteral("-ExecutionPolicy"),
                            QStringLiteral("Bypass"), QStringLiteral("-Command"), command},
                           timeout, std::nullopt);
    return decoded(raw, OutputEncoding::SystemCodePage);
#else
    Q_UNUSED(command);
    Q_UNUSED(timeout);
    return CapturedRun{1, QString(), QStringLiteral("Windows only")};
#endif
}

QString _powershell_quote(const QString& text) {
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QLatin1String("''"));
    return quoted;
}

} // namespace qb
