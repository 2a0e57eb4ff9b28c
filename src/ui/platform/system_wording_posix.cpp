/*
 * Supplies the wording and actions used outside Windows. Sentences name "your system" or "the
 * desktop". Both Apple app launches report failure without calling StartProgram. An update package
 * is opened with the desktop's package handler and is never executed here. The handover check
 * compares the package with this program's own executable, and installer_replaces_program answers
 * false, so the program is not asked to make way.
 */
#include "ui/desktop.h"
#include "ui/platform/system_wording.h"

#include <QCoreApplication>

namespace qb::system_wording {

QString system_in_sentence() {
    return QStringLiteral("your system");
}

QString could_not_open(const QString& what) {
    // Phrased with "The desktop" rather than built from system_in_sentence, so its wording differs
    // from the lowercase "your system" used elsewhere.
    return QStringLiteral("The desktop could not open the %1.").arg(what);
}

QString installer_missing_title() {
    return QStringLiteral("Package manager required");
}

QString installer_missing_text() {
    return QStringLiteral("No package manager with administrator prompts (pkexec with apt-get or dnf) was "
                          "found. Install usbmuxd manually, then click Re-check.");
}

QString permission_title() {
    return QStringLiteral("Administrator permission required");
}

QString permission_text() {
    return QStringLiteral("Your system will ask for administrator permission.\n\nEnter your password when "
                          "your system asks whether you want to allow the installation.");
}

QString installing_status() {
    return QStringLiteral(
        "Installing Apple connection support. Follow any system prompts, then return here.");
}

QString installer_name() {
    return QStringLiteral("The Apple connection support installer");
}

QString restart_needed_status() {
    return QStringLiteral("Apple Connection Service may require a restart.");
}

QString service_start_failed() {
    return QStringLiteral("The system could not start the Apple Connection Service.");
}

bool start_apple_devices_app(const StartProgram& /*start_program*/) {
    return false; // Apple Devices exists only on Windows
}

bool start_itunes_program(const StartProgram& /*start_program*/) {
    return false; // iTunes is reached through its address, where a handler is installed
}

bool hand_over_installer(const QString& installer, QString& reason) {
    // A Debian package goes to the desktop's handler for packages (the software installer), which asks
    // for the user's consent and installs it; it is never executed by us.
    if (desktop::open_path(installer)) {
        return true;
    }
    // Both %1 markers are filled by the single arg call, so a path such as /tmp/u.deb appears in
    // the message and in the quoted apt command.
    reason = QStringLiteral("The desktop could not open the verified package %1.\n\nInstall it with your "
                            "software installer, or run: sudo apt install \"%1\"")
                 .arg(installer);
    return false;
}

PackageHandover check_update_handover(const QString& installer) {
    // applicationFilePath is the running executable, which check_package_handover weighs together
    // with the package path to decide whether handing over can work.
    return check_package_handover(installer, QCoreApplication::applicationFilePath());
}

QString update_next_step() {
    return QStringLiteral(
        "The verified package will open in your software installer. Restart Quillbrook once "
        "it is installed.");
}

bool installer_replaces_program() {
    // The program keeps running after the handover, since the software installer does not replace
    // it while it runs.
    return false;
}

QString installer_started_status(const QString& version) {
    return QStringLiteral("The verified Quillbrook %1 package was handed to your software installer.")
        .arg(version);
}

} // namespace qb::system_wording
