#pragma once

#include "backup/discovery.h"
#include "ui/core/job_slot.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace qb {

class BackupPage;
class BackupProcess;
struct BackupRunServices;
struct DirectBackupState;
class DeviceCheck;
class MainWindow;
class Shell;

// One device backup from "Start iPhone Backup" to its end: the gate (device re-check, password, free
// space), trust, the backup tool as a separate process watched by a 600 ms poll, cancel, the check of
// the finished backup and handing it to the Export page, or removing what an unfinished run left. Every
// step goes to the job's diagnostics log. Only one job exists at a time.
class DirectBackupJob : public QObject {
    Q_OBJECT
public:
    DirectBackupJob(MainWindow& window, const BackupRunServices& services, BackupPage& page,
                    DeviceCheck& check);
    ~DirectBackupJob() override;

    void start_direct_backup();
    void cancel_direct_backup();
    void _poll_direct_backup();

    bool process_running() const;
    bool job_active() const { return _direct_backup_job_active; }
    bool preserving_outcome() const { return _preserve_backup_terminal_state; }
    bool cancel_requested() const { return _backup_cancel_requested; }
    bool completed_session() const { return _backup_completed_session; }
    // "Create Another Backup" starts over: the last outcome is no longer kept on show.
    void forget_outcome();

    std::unique_ptr<BackupProcess> direct_backup_process;
    std::optional<QString> direct_backup_destination;
    std::optional<QDateTime> direct_backup_started_at;
    std::optional<QString> direct_backup_log_path;
    std::optional<QString> direct_diagnostic_log_path;
    bool _backup_cancel_requested = false;
    bool _direct_backup_job_active = false;
    bool _preserve_backup_terminal_state = false;
    bool _backup_completed_session = false;
    int _last_logged_backup_pct = -10;

    QTimer poll;

private:
    // The gate before a backup starts, in order: the phone the Pre-Check saw is still the only one and
    // ready; its existing backup password is held when its backups are encrypted; the run's diagnostics
    // log is opened; there is room at the save location. Each step that says no has told the user why.
    bool _same_phone_still_ready();
    bool _session_password_ready(const DirectBackupState& snapshot);
    void _open_diagnostics_log(const DirectBackupState& snapshot);
    bool _confirm_backup_space();
    // Trust, then the tool.
    void _start_trust_step(const QString& udid);
    void _launch_direct_backup(const QString& udid);
    void _start_backup_tool(const QString& udid, bool keep_awake);
    void _launch_failed(const std::exception& error, bool keep_awake);
    void _direct_pair_failed(const QString& text);
    void _cancelled_ending();
    // The tool has ended on its own: its backup is checked and handed on, or what it left is removed.
    void _finalize_direct_backup(int exit_code);
    // Lets the PC sleep, closes the tool's log and finds the folder the tool made.
    std::optional<QString> _close_finished_run(int exit_code);
    void _accept_completed_backup(const QString& folder);
    BackupInfo _new_backup_record(const QString& folder) const;
    void _reject_unfinished_backup(int exit_code, bool folder_found);
    // The final check itself failed.
    void _fail_final_check(const std::exception& error);
    void _mark_direct_backup_ready(const BackupInfo& info, const QString& text);
    bool _cleanup_incomplete_backup_destination(const QString& reason);
    void _finish_direct_backup_flow();
    void _force_cancel_direct_backup_if_needed();
    void _release_keep_awake();
    void diag(const QString& event, const std::vector<std::pair<QString, QVariant>>& fields = {});
    void show_diagnostics_if_logged();
    // The page shows the outcome of the job that just ended; the Backup page becomes current.
    void end_unsuccessfully();

    MainWindow& window_;
    Shell& shell_;
    const BackupRunServices& services_;
    BackupPage& page_;
    DeviceCheck& check_;
    // The trust step before the tool starts. Its generation names the run: a cancel makes it stale, so
    // nothing of a cancelled run (the start of the tool, the move to the Export page) happens late.
    JobSlot trust_job_;
    quint64 run_ = 0;
    // Set while a blocking step runs with the window still painting; a second start waits for it.
    bool blocking_step_ = false;
};

} // namespace qb
