#pragma once

#include "update/package_handover.h"

#include <QString>
#include <QStringList>
#include <functional>

// What the window says and does differently on each operating system: how the system and its parts
// are named in sentences, and the few actions that only one system has. One source file per system,
// chosen by the build (system_wording_windows.cpp, system_wording_posix.cpp), so shared window code
// never asks which system it runs on.
namespace qb::system_wording {

// Starts a program detached; false when it could not be started.
using StartProgram = std::function<bool(const QString& program, const QStringList& arguments)>;

// The system as running text names it, mid-sentence: "Windows", "your system".
QString system_in_sentence();
// "{the system} could not open the {what}."
QString could_not_open(const QString& what);

// When no installer of Apple's connection support can be started: a warning's title and text.
QString installer_missing_title();
QString installer_missing_text();
// The question before that installer asks for administrator permission: title and the first part of
// its informative text.
QString permission_title();
QString permission_text();
// The Backup page's line while the installer runs, and the installer as the end-of-install warning
// names it.
QString installing_status();
QString installer_name();
// The Backup page's line when the service needs a restart of the computer, and the message when the
// service could not be started and gave no reason.
QString restart_needed_status();
QString service_start_failed();

// Opens Apple's own device app where the system has one; false when it did not start.
bool start_apple_devices_app(const StartProgram& start_program);
// Starts an installed iTunes directly where the system installs it as a program; false when it did not.
bool start_itunes_program(const StartProgram& start_program);
// Hands a downloaded and verified update on to be installed; false with the reason when that failed.
bool hand_over_installer(const QString& installer, QString& reason);
// Whether a verified update can be handed on to be installed here (on Linux: this program came from the
// package, and the package is for this computer). Safe to call on any thread.
PackageHandover check_update_handover(const QString& installer);
// What happens after "Install Now", the last paragraph of the question before it.
QString update_next_step();
// Whether the installer replaces the running program, so that the program makes way for it.
bool installer_replaces_program();
// The status line once the verified update was handed on.
QString installer_started_status(const QString& version);

} // namespace qb::system_wording
