#pragma once

#include "backup/discovery.h"
#include "compat/rules_update.h"
#include "direct_backup/device_state.h"
#include "minimal_backup/compaction.h"
#include "update/package_handover.h"
#include "update/update_manifest.h"

#include <QDateTime>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace qb {

// Everything the window asks of the world outside it: the device tools and the system, the disk, the
// network, the clock. The window gets one WindowServices when it is built and hands each feature its
// part; system() is the real world, and tests swap single services for their own (a fake phone, a
// rules check that answers at once, a scan held back). Unless a comment says otherwise, a service is
// called on a background job's own thread and must not touch the window.
using StatusCallback = std::function<void(const QString&)>;

// The Pre-Check page's device and PC check and the fixes it offers.
struct DeviceServices {
    // A snapshot of the tools, Apple's service and the connected phone.
    std::function<DirectBackupState()> inspect;
    // Installs the device tools; returns the release installed (may be empty).
    std::function<QString(const StatusCallback& status)> install_tools;
    std::function<std::pair<bool, QString>(const QString& service_name)> start_service;
    // Starts the install of Apple's connection support (on the GUI thread), and whether there is one.
    std::function<std::unique_ptr<QProcess>()> launch_apple_install;
    std::function<bool()> apple_installer_available;
    // The countdown that opens the Backup page once the Pre-Check is complete.
    int countdown_seconds = 10;
    int countdown_tick_ms = 1000;
};

// A device backup and the Backup page's actions. All of these run on the GUI thread.
struct BackupRunServices {
    // The attached devices, listed at the start (the window keeps painting meanwhile).
    std::function<QStringList()> list_devices;
    // Free bytes at a folder; negative when unknown.
    std::function<qint64(const QString& path)> free_space;
    // Keep-awake on, answered through the callback (true when the system accepted) on the window's thread
    // without making it wait; and off, true when the system accepted.
    std::function<void(QObject* context, std::function<void(bool)> done)> keep_awake_on;
    std::function<bool()> keep_awake_off;
    // How long a cancelled backup tool may take to stop before it is killed.
    int kill_delay_ms = 2500;
    // Starts a program detached (Apple's own apps); false when it could not be started.
    std::function<bool(const QString& program, const QStringList& arguments)> start_program;
};

// The backups on this PC: finding them, measuring one, making a reduced copy.
struct BackupListServices {
    std::function<std::vector<BackupInfo>(const StatusCallback& status)> scan;
    std::function<qint64(const QString& folder)> measure_folder;
    // Builds the reduced copy of a backup beside it; the source is kept.
    std::function<CompactResult(const QString& source, const QString& password, const StatusCallback& status)>
        reduce;
};

// Loading a conversation list and exporting from it.
struct ExportServices {
    // The online rules check.
    std::function<RulesUpdateResult(const QString& app_version)> rules_check;
    // When an export starts (names its folder). Called on the GUI thread.
    std::function<QDateTime()> clock;
    // Prints an HTML file to a PDF (the installed headless browser).
    std::function<void(const QString& html_path, const QString& pdf_path, const StatusCallback& status)>
        print_pdf;
};

// The application's own updates.
struct UpdateServices {
    std::function<UpdateInfo(const QString& running_version)> app_update_check;
    // Downloads and verifies the installer; returns its path.
    std::function<QString(const UpdateInfo& info, const QString& running_version,
                          const StatusCallback& status)>
        installer_download;
    // Whether the verified file can go to the system's installer; asked on the download's thread.
    std::function<PackageHandover(const QString& installer)> check_handover;
    // Hands the verified installer on (GUI thread); false with a reason when that failed.
    std::function<bool(const QString& installer, QString& reason)> start_installer;
    // Ends the application once the installer has started (GUI thread).
    std::function<void()> quit_application;
};

// Each sees every status text of one kind of job on the job's own thread, as it is sent. Tests hold a
// job at a chosen step with them; empty in the application.
struct JobProbes {
    StatusCallback load;    // building the conversation list
    StatusCallback read;    // reading the selected conversation
    StatusCallback export_; // exporting a conversation
};

struct WindowServices {
    DeviceServices device;
    BackupRunServices backup_run;
    BackupListServices backups;
    ExportServices export_;
    UpdateServices updates;
    JobProbes probes;

    // The real world.
    static WindowServices system();
};

} // namespace qb
