#include "ui/shell/services.h"

#include "direct_backup/apple_service.h"
#include "direct_backup/apple_support.h"
#include "direct_backup/keep_awake.h"
#include "direct_backup/runtime_folders.h"
#include "direct_backup/tools_install.h"
#include "exporter/pdf_printer.h"
#include "platform/free_space.h"
#include "ui/core/backup_identity.h"
#include "ui/platform/system_wording.h"
#include "update/app_update.h"

#include <QCoreApplication>
#include <QProcess>

namespace qb {

// Builds the WindowServices the running application uses, wiring each std::function to the real
// device tools, disk, clock, network checks and update code. Most entries are lambdas that forward
// to one call. Some adapt that call: install_tools passes on only the release, and reduce fixes
// its compaction options. Fields not assigned here, such as the countdown and kill delay values
// and the job probes, keep their defaults from the struct definitions.
WindowServices WindowServices::system() {
    WindowServices services;

    DeviceServices& device = services.device;
    device.inspect = [] { return inspect_direct_backup_state(); };
    // Only the release member of the install result is returned, matching the QString the service
    // declares.
    device.install_tools = [](const StatusCallback& status) { return install_backup_tools(status).release; };
    device.start_service = [](const QString& name) { return start_apple_service(name); };
    device.launch_apple_install = [] { return launch_apple_support_install(); };
    device.apple_installer_available = [] { return apple_support_installer_available(); };

    BackupRunServices& run = services.backup_run;
    run.list_devices = [] { return connected_device_ids(); };
    run.free_space = [](const QString& path) { return free_space_bytes(path); };
    run.keep_awake_on = [](QObject* context, std::function<void(bool)> done) {
        // done is moved into the request because the answer arrives later through that callback,
        // not as a return value.
        request_keep_awake(context, std::move(done));
    };
    run.keep_awake_off = [] { return disable_keep_awake(); };
    run.start_program = [](const QString& program, const QStringList& arguments) {
        // A lambda is used because QProcess::startDetached is overloaded and has defaulted
        // parameters, so its address would not match this two-argument signature.
        return QProcess::startDetached(program, arguments);
    };

    BackupListServices& backups = services.backups;
    // The usual places and the folder new backups are saved to.
    backups.scan = [](const StatusCallback& status) {
        return scan_backups(status, default_backup_roots({backup_root()}));
    };
    // A plain function is assigned directly, since its signature already matches.
    backups.measure_folder = _backup_folder_bytes;
    backups.reduce = [](const QString& source, const QString& password, const StatusCallback& status) {
        // delete_source false keeps the source backup, so reduce leaves the original in place.
        return compact_backup(source, password, status, {.delete_source = false, .prefer_hardlinks = false});
    };

    ExportServices& exporting = services.export_;
    exporting.rules_check = [](const QString& app_version) { return check_for_rule_updates(app_version); };
    exporting.clock = [] { return QDateTime::currentDateTime(); };
    exporting.print_pdf = [](const QString& html_path, const QString& pdf_path,
                             const StatusCallback& status) { html_to_pdf(html_path, pdf_path, status); };

    UpdateServices& updates = services.updates;
    updates.app_update_check = [](const QString& version) { return check_for_app_update(version); };
    updates.installer_download = [](const UpdateInfo& info, const QString& version,
                                    const StatusCallback& status) {
        return download_verified_installer(info, version, status);
    };
    // The system_wording functions are assigned directly. The per-system source file chosen by the
    // build therefore decides how handover is checked and how the installer is started.
    updates.check_handover = system_wording::check_update_handover;
    updates.start_installer = system_wording::hand_over_installer;
    // QCoreApplication::quit asks the event loop to exit rather than ending the process at once.
    updates.quit_application = [] { QCoreApplication::quit(); };
    return services;
}

} // namespace qb
