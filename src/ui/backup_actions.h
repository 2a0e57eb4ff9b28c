#pragma once

#include "ui/core/job_slot.h"

#include <QObject>
#include <QString>

namespace qb {

class BackupPage;
struct BackupRunServices;
class DeviceCheck;
class MainWindow;
class Shell;

// The Backup page's own actions beside the backup job: the save location (show, change, open),
// switching the phone's backup encryption on, "Create Another Backup", "Continue to Export", "Open
// Diagnostics" and opening Apple's own backup apps.
class BackupActions : public QObject {
    Q_OBJECT
public:
    BackupActions(MainWindow& window, const BackupRunServices& services, BackupPage& page,
                  DeviceCheck& check);

    void _toggle_backup_options(bool open);
    void refresh_storage_label();
    void change_backup_location();
    void open_backup_location();
    void enable_direct_backup_encryption();
    void create_another_backup();
    void _continue_to_export();
    void open_direct_diagnostics();
    void launch_apple_devices_app();
    void launch_itunes_app();

private:
    MainWindow& window_;
    Shell& shell_;
    const BackupRunServices& services_;
    BackupPage& page_;
    DeviceCheck& check_;
    JobSlot encryption_job_;
};

} // namespace qb
