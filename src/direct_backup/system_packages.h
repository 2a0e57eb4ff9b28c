#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

// Linux: the distribution's own packages of the device tools and of Apple's device service, installed
// with administrator rights through pkexec and the package manager that is there (apt-get or dnf).
namespace qb {

inline const QStringList DEVICE_TOOL_PACKAGES = {QStringLiteral("libimobiledevice-utils"),
                                                 QStringLiteral("usbmuxd")};
inline const QStringList DEVICE_SERVICE_PACKAGES = {QStringLiteral("usbmuxd")};

struct PackageManager {
    QString name;    // "apt-get" or "dnf"
    QString program; // its full path
};

// The first of apt-get and dnf on the search path.
std::optional<PackageManager> find_package_manager();

// pkexec's full path, or empty.
QString find_pkexec();

// What a person would type to install the packages: "sudo apt-get update && sudo apt-get install
// libimobiledevice-utils usbmuxd" (dnf refreshes its lists itself: "sudo dnf install ...").
QString manual_install_command(const QStringList& packages);

// The elevated, unattended install under one administrator prompt: with apt-get, pkexec running a
// shell that refreshes the package lists and then installs; with dnf, pkexec, dnf, "install", "-y"
// and the packages. Empty when pkexec or a package manager is missing.
QStringList elevated_install_command(const QStringList& packages);

// Runs the elevated install and waits for it. Throws Error with one sentence that ends with the exact
// command to run by hand when it cannot be done or did not succeed.
void install_system_packages(const QStringList& packages, const std::function<void(const QString&)>& status,
                             std::chrono::milliseconds timeout = std::chrono::minutes(20));

// pkexec's exit codes for an authentication that was refused or dismissed (126, 127).
bool is_pkexec_refusal(int exit_code);

} // namespace qb
