#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

// Installing Apple's device service: on Windows Apple Mobile Device Support through the Windows
// Package Manager with an elevation prompt; on Linux the usbmuxd package through pkexec.
namespace qb {

// winget.exe or winget on the search path, else LOCALAPPDATA\Microsoft\WindowsApps\winget.exe when it
// exists; absent otherwise.
std::optional<QString> _find_winget();
bool winget_available();

// Whether launch_apple_support_install can start anything on this system (Windows: winget; Linux:
// pkexec and a package manager).
bool apple_support_installer_available();

// The PowerShell command that runs winget elevated, waits for it and ends with winget's own exit code
// (1 when the elevation was refused); single quotes in the path doubled.
QString _apple_support_install_command(const QString& winget);

// The program and arguments launch_apple_support_install starts, or empty when there is no way.
QStringList _apple_support_install_arguments();

// Starts the elevated install and returns the process at once, without waiting for it to start (it is
// called on the window's thread); the caller's event loop and poll (apple_support_install_end) follow it.
// Throws Error when there is no installer ("Windows Package Manager (winget) was not found on this PC."
// on Windows; on Linux the command to run by hand) or the system refused to start it right away.
std::unique_ptr<QProcess> launch_apple_support_install();

// How a started install ended: absent while it is starting or running; else the installer's exit code
// (-1 when it crashed), or, when it could not be started at all, a sentence that says so.
struct InstallerEnd {
    int exit_code = -1;
    QString start_failure;
};
std::optional<InstallerEnd> apple_support_install_end(const QProcess& process);

} // namespace qb
