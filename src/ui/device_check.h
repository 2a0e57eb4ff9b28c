#pragma once

#include "direct_backup/device_state.h"
#include "ui/core/job_slot.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QProcess;

namespace qb {

class BackupPage;
struct DeviceServices;
class MainWindow;
class Shell;
class PrecheckPage;

// The Pre-Check page's work: the device and PC check on a background task, rendering each snapshot on
// both workflow pages (the Backup page's phone, warning and encryption rows included), the countdown
// that opens the Backup page once after start-up, and every fix the page offers (the tools, Apple's
// service, trust, the USB-speed note). The snapshot and the job slots live on the window, which the
// Backup page and the backup job share.
class DeviceCheck : public QObject {
    Q_OBJECT
public:
    DeviceCheck(MainWindow& window, const DeviceServices& services, PrecheckPage& page,
                BackupPage& backup_page);
    ~DeviceCheck() override;

    // The newest snapshot; absent before the first check and after a failed one.
    std::optional<DirectBackupState> direct_state;

    bool tools_ready() const;
    bool service_ready() const;
    bool phone_ready() const;
    bool all_ready() const;
    // Whether a device check runs, and whether a pairing (the Trust button or a trust reset) runs.
    bool checking() const { return state_job_.running(); }
    bool pairing() const { return pair_job_.running(); }

    void refresh_direct_connection();
    // A check the user asked for ("Re-check", the checks of a trust repair): a countdown it cuts short
    // has run, and no second one follows.
    void refresh_direct_connection_for_user();
    void _direct_state_done(const DirectBackupState& state);
    void _direct_state_failed(const QString& text);
    void _set_precheck_backup_phase(const QString& phase, const QString& detail);

    void _start_precheck_auto_advance_countdown();
    void _precheck_auto_advance_tick();
    void _stop_countdown();
    void _go_to_backup_from_precheck();
    void _show_precheck_required_for_backup();

    void install_direct_backup_tools();
    void direct_service_action();
    void _poll_apple_support_install();
    void _direct_service_started(bool success, const QString& message);
    void request_precheck_pairing_or_refresh();
    void fix_trust_connection();
    void _trust_repair_tick();
    void show_usb_speed_help();

    void _set_direct_controls_busy(bool busy);
    void _set_state_text(QLabel* label, const QString& text, const QString& style);

    bool _precheck_countdown_active = false;
    int _precheck_countdown_remaining = 0;
    int _trust_repair_remaining = 0;

private:
    // A snapshot on the pages: the Backup page, the Pre-Check page's rows (the PC's two, the phone, the
    // USB link), and the summary with the way on.
    void render_backup_page(const DirectBackupState& state);
    void render_pc_rows(const DirectBackupState& state);
    void render_phone_row(const DirectBackupState& state);
    void render_usb_row(const DirectBackupState& state);
    void render_summary(const DirectBackupState& state);
    // A tools install or service start ended: the controls are free again and the PC is checked anew.
    void _end_fix();
    void start_pairing(const QString& udid, bool busy);

    MainWindow& window_;
    Shell& shell_;
    const DeviceServices& services_;
    PrecheckPage& page_;
    BackupPage& backup_page_;
    JobSlot state_job_;
    JobSlot tools_job_;
    JobSlot service_job_;
    JobSlot pair_job_;
    std::unique_ptr<QProcess> apple_install_process_;
    int countdown_run_ = 0;
    QTimer apple_install_poll_;
};

} // namespace qb

Q_DECLARE_METATYPE(qb::DirectBackupState)
