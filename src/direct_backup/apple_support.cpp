/*
 * Builds and launches the elevated install of Apple's device service, then reads how it ended.
 * _find_winget feeds _apple_support_install_arguments, which on Windows wraps winget in a
 * PowerShell command and elsewhere uses the system's elevated package command. The availability
 * check and the launch both go through that one list, so an empty list means nothing can be
 * started. The launched process is returned still running, and the caller polls
 * apple_support_install_end until it reports an end.
 */
#include "direct_backup/apple_support.h"

#include "common/error.h"
#include "direct_backup/system_packages.h"
#include "direct_backup/tool_runner.h"
#include "direct_backup/tools_install.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace qb {
namespace {

// Shared by the immediate failure in launch_apple_support_install and the later poll in
// apple_support_install_end, so both report the same sentence.
QString installer_start_failure(const QProcess& process) {
    return QStringLiteral("The installer could not be started: %1.").arg(process.errorString());
}

} // namespace

std::optional<QString> _find_winget() {
    // "winget.exe" is tried before the bare "winget", and the first match on the search path wins.
    for (const char* name : {"winget.exe", "winget"}) {
        const QString found = QStandardPaths::findExecutable(QLatin1String(name));
        if (!found.isEmpty()) {
            return found;
        }
    }
    // This fallback is used when the search path does not reach the WindowsApps folder. It is
    // skipped entirely when LOCALAPPDATA is unset or empty.
    const QString local = qEnvironmentVariable("LOCALAPPDATA");
    if (!local.isEmpty()) {
        const QString candidate = QDir(local).filePath(QStringLiteral("Microsoft/WindowsApps/winget.exe"));
        if (QFileInfo(candidate).isFile()) {
            return candidate;
        }
    }
    return std::nullopt;
}

bool winget_available() {
    return _find_winget().has_value();
}

QString _apple_support_install_command(const QString& winget) {
    // PowerShell ends with 0 after Start-Process -Wait whatever the installer returned: the installer's
    // own code is passed on with -PassThru and exit. A refused elevation prompt is a terminating error
    // (-ErrorAction Stop), which ends PowerShell with 1 before that exit could report 0.
    return QStringLiteral(
               "$installer = Start-Process -FilePath '%1' -ArgumentList @('install','--id','%2','--exact',"
               "'--silent','--accept-package-agreements','--accept-source-agreements') -Verb RunAs -Wait "
               "-PassThru -ErrorAction Stop; exit $installer.ExitCode")
        .arg(_powershell_quote(winget), APPLE_SUPPORT_WINGET_ID);
}

QStringList _apple_support_install_arguments() {
#ifdef Q_OS_WIN
    // Without winget the list is empty. apple_support_installer_available then reports false, and
    // launch_apple_support_install throws the winget-not-found Error.
    const std::optional<QString> winget = _find_winget();
    if (!winget) {
        return {};
    }
    return {QStringLiteral("powershell.exe"),   QStringLiteral("-NoProfile"),
            QStringLiteral("-ExecutionPolicy"), QStringLiteral("Bypass"),
            QStringLiteral("-Command"),         _apple_support_install_command(*winget)};
#else
    // An empty result here is handled the same way: no installer, and an Error naming the manual
    // command.
    return elevated_install_command(DEVICE_SERVICE_PACKAGES);
#endif
}

bool apple_support_installer_available() {
    return !_apple_support_install_arguments().isEmpty();
}

std::unique_ptr<QProcess> launch_apple_support_install() {
    const QStringList command = _apple_support_install_arguments();
    if (command.isEmpty()) {
#ifdef Q_OS_WIN
        throw Error(QStringLiteral("Windows Package Manager (winget) was not found on this PC."));
#else
        throw Error(
            QStringLiteral("Quillbrook cannot install system packages on this computer; install Apple "
                           "device support yourself with: %1")
                .arg(manual_install_command(DEVICE_SERVICE_PACKAGES)));
#endif
    }
    auto process = std::make_unique<QProcess>();
    process->setProgram(command.first());
    process->setArguments(command.mid(1));
    // All three streams go to the null device, so nothing has to be written to or read from the
    // installer while it runs.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    _startupinfo_hidden(*process);
    process->start();
    // start() does not wait for the process to come up, so only a failure the system reports at
    // once is caught here. A later FailedToStart is reported by apple_support_install_end.
    if (process->state() == QProcess::NotRunning && process->error() == QProcess::FailedToStart) {
        throw Error(installer_start_failure(*process));
    }
    return process;
}

std::optional<InstallerEnd> apple_support_install_end(const QProcess& process) {
    // Both Starting and Running count as not ended.
    if (process.state() != QProcess::NotRunning) {
        return std::nullopt;
    }
    InstallerEnd end;
    // A crash takes neither branch, so exit_code keeps its default of -1.
    if (process.error() == QProcess::FailedToStart) {
        end.start_failure = installer_start_failure(process);
    } else if (process.exitStatus() == QProcess::NormalExit) {
        end.exit_code = process.exitCode();
    }
    return end;
}

} // namespace qb
