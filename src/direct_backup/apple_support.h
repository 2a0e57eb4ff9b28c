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

// Starts the elevated install and returns the running process at once; the caller polls it for its
// exit code. Throws Error when there is no installer ("Windows Package Manager (winget) was not found
// on this PC." on Windows; on Linux the command to run by hand) or it cannot be started.
std::unique_ptr<QProcess> launch_apple_support_install();

} // namespace qb
