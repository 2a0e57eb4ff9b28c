/*
 * Supplies the wording and actions used on Windows. Sentences name Windows. Apple's device app and
 * an installed iTunes are started through the StartProgram the caller passes in. An update
 * installer is started as a detached process of its own. Every update is accepted for handover,
 * and installer_replaces_program answers true, so the program makes way for the installer.
 */
#include "ui/platform/system_wording.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

namespace qb::system_wording {

QString system_in_sentence() {
    return QStringLiteral("Windows");
}

QString could_not_open(const QString& what) {
    return QStringLiteral("Windows could not open the %1.").arg(what);
}

QString installer_missing_title() {
    return QStringLiteral("Windows Package Manager required");
}

QString installer_missing_text() {
    return QStringLiteral("Windows Package Manager (winget) was not found. Install Apple Mobile Device "
                          "Support manually, then click Refresh.");
}

QString permission_title() {
    return QStringLiteral("Windows permission required");
}

QString permission_text() {
    return QStringLiteral("Windows will ask for administrator permission.\n\nClick Yes when Windows asks "
                          "whether you want to allow the installation.");
}

QString installing_status() {
    return QStringLiteral(
        "Installing Apple connection support. Follow any Windows prompts, then return here.");
}

QString installer_name() {
    return QStringLiteral("The Apple Mobile Device Support installer");
}

QString restart_needed_status() {
    return QStringLiteral("Apple Connection Service may require a Windows restart.");
}

QString service_start_failed() {
    return QStringLiteral("Windows could not start the Apple Connection Service.");
}

bool start_apple_devices_app(const StartProgram& start_program) {
    // explorer.exe is given a shell:AppsFolder target naming the packaged app. The result is what
    // StartProgram reports for starting explorer, not whether the app itself opened.
    return start_program(QStringLiteral("explorer.exe"),
                         {QStringLiteral("shell:AppsFolder\\AppleInc.AppleDevices_nzyj5cx40ttqa!App")});
}

bool start_itunes_program(const StartProgram& start_program) {
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Each folder comes from its environment variable, with the usual path as the fallback when
    // that variable is unset.
    const QStringList folders = {
        env.value(QStringLiteral("ProgramFiles"), QStringLiteral("C:/Program Files")),
        env.value(QStringLiteral("ProgramFiles(x86)"), QStringLiteral("C:/Program Files (x86)"))};
    // ProgramFiles is tried before ProgramFiles(x86). The first iTunes.exe that exists and starts
    // wins, so a copy only under the x86 folder succeeds on the second pass.
    for (const QString& folder : folders) {
        const QString program = QDir(folder).filePath(QStringLiteral("iTunes/iTunes.exe"));
        // isFile keeps a missing copy from reaching StartProgram. A copy that exists but fails to
        // start falls through to the next folder.
        if (QFileInfo(program).isFile() && start_program(program, {})) {
            return true;
        }
    }
    return false;
}

bool hand_over_installer(const QString& installer, QString& reason) {
    // The installer runs as a process of its own; this one is about to quit.
    if (QProcess::startDetached(installer, {})) {
        return true;
    }
    // toNativeSeparators shows a path like C:/x/setup.exe as C:\x\setup.exe in the message.
    reason = QStringLiteral("Windows could not start %1.").arg(QDir::toNativeSeparators(installer));
    return false;
}

PackageHandover check_update_handover(const QString&) {
    // No check is made here: the first field is true and the others are value-initialized.
    return PackageHandover{true, {}, {}};
}

QString update_next_step() {
    return QStringLiteral("Quillbrook will close and the verified installer will open.");
}

bool installer_replaces_program() {
    return true;
}

QString installer_started_status(const QString&) {
    // The version is not used in this wording.
    return QStringLiteral("Starting verified Quillbrook installer...");
}

} // namespace qb::system_wording
