/*
 * Runs a full local iPhone backup from the Backup page. start_direct_backup re-checks the phone,
 * the backup password and the free space; then a trust job pairs the phone, keep-awake is
 * requested, and the mobilebackup2 tool is launched and polled every 600 ms until it exits. The
 * poll either ends a canceled run (terminate first, then a delayed kill) or passes the exit code
 * to the finalize chain, which validates the required files and selects the new backup, or else
 * removes the unfinished destination. The steps share _direct_backup_job_active,
 * _backup_cancel_requested, the run_ generation of trust_job_, and the destination and start time,
 * which _finish_direct_backup_flow clears.
 */
#include "ui/direct_backup_job.h"

#include "common/error.h"
#include "common/text.h"
#include "direct_backup/backup_destination.h"
#include "direct_backup/backup_process.h"
#include "direct_backup/backup_progress.h"
#include "direct_backup/device_state.h"
#include "direct_backup/pairing.h"
#include "direct_backup/runtime_folders.h"
#include "minimal_backup/storage.h"
#include "ui/backup_actions.h"
#include "ui/backup_page.h"
#include "ui/backup_selection.h"
#include "ui/blocking_step.h"
#include "ui/device_check.h"
#include "ui/dialogs.h"
#include "ui/export_page.h"
#include "ui/main_window.h"
#include "ui/precheck_page.h"
#include "ui/shell/services.h"
#include "ui/shell/shell.h"
#include "ui/state_label.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>

namespace qb {
namespace {

// Trims, then keeps the text before the first newline: "  boom\n trace" gives "boom".
QString first_line(const QString& text) {
    const QString trimmed = text.trimmed();
    return trimmed.section(QLatin1Char('\n'), 0, 0).trimmed();
}

// A label for the log and the error box: a NotFound or InvalidData Error gets its own name, any
// other Error gets "Error", bad_alloc gets "MemoryError", and anything else gets "Exception".
QString failure_kind(const std::exception& error) {
    if (const auto* known = dynamic_cast<const Error*>(&error)) {
        switch (known->kind()) {
        case ErrorKind::NotFound:
            return QStringLiteral("NotFoundError");
        case ErrorKind::InvalidData:
            return QStringLiteral("InvalidDataError");
        case ErrorKind::General:
            break;
        }
        return QStringLiteral("Error");
    }
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) {
        return QStringLiteral("MemoryError");
    }
    return QStringLiteral("Exception");
}

// An absent path counts as missing.
bool exists(const std::optional<QString>& path) {
    return path && QFileInfo::exists(*path);
}

} // namespace

DirectBackupJob::DirectBackupJob(MainWindow& window, const BackupRunServices& services, BackupPage& page,
                                 DeviceCheck& check)
    : QObject(&window), window_(window), shell_(window), services_(services), page_(page), check_(check),
      trust_job_(QStringLiteral("backupTrustJob"), JobSlot::OnClose::Leave, this) {
    // The poll timer drives _poll_direct_backup while the tool runs.
    poll.setInterval(600);
    connect(&poll, &QTimer::timeout, this, &DirectBackupJob::_poll_direct_backup);
    connect(page_.start_btn, &QPushButton::clicked, this, &DirectBackupJob::start_direct_backup);
    connect(page_.cancel_btn, &QPushButton::clicked, this, &DirectBackupJob::cancel_direct_backup);
}

DirectBackupJob::~DirectBackupJob() = default;

bool DirectBackupJob::process_running() const {
    return direct_backup_process && direct_backup_process->running();
}

// Clears the completed-session flag, so the next Start press begins a backup instead of routing to
// create_another_backup.
void DirectBackupJob::forget_outcome() {
    _backup_completed_session = false;
    _preserve_backup_terminal_state = false;
}

void DirectBackupJob::diag(const QString& event, const std::vector<std::pair<QString, QVariant>>& fields) {
    append_diagnostic(direct_diagnostic_log_path, event, fields);
}

void DirectBackupJob::show_diagnostics_if_logged() {
    // The button shows if either the diagnostics log or the tool's own log exists.
    page_.diagnostics_btn->setVisible(exists(direct_diagnostic_log_path) || exists(direct_backup_log_path));
}

void DirectBackupJob::start_direct_backup() {
    // After a success the start button reads "Create Another Backup", so a press goes there
    // instead of starting.
    if (_backup_completed_session) {
        window_.backup_actions->create_another_backup();
        return;
    }
    // Re-entry guard: a running process, a blocking step in progress (for example the device
    // listing while the window paints) or an active job all ignore the press.
    if (direct_backup_process || blocking_step_ || _direct_backup_job_active) {
        return;
    }
    if (!_same_phone_still_ready() || check_.pairing() || trust_job_.running()) {
        return;
    }
    page_.continue_bar->hide();

    // _same_phone_still_ready returns true only when direct_state is set, so this dereference
    // always has a value.
    const DirectBackupState snapshot = *check_.direct_state;
    if (!_session_password_ready(snapshot)) {
        return;
    }
    // The log is opened before the space check so that a cancel at that point is logged.
    _open_diagnostics_log(snapshot);
    if (!_confirm_backup_space()) {
        diag(QStringLiteral("Backup canceled during free-space check"));
        return;
    }
    _start_trust_step(snapshot.udid);
}

// Every failed test re-runs the device check, so the Pre-Check page catches up with what the
// listing saw.
bool DirectBackupJob::_same_phone_still_ready() {
    // The listing may take seconds when a phone is slow to answer; the window keeps painting.
    QStringList ids;
    try {
        // BlockingStep marks blocking_step_ while the listing runs, which makes
        // start_direct_backup ignore presses made meanwhile.
        const BlockingStep step(blocking_step_);
        ids = run_while_painting(services_.list_devices);
    } catch (const std::exception& error) {
        dialogs::warn(
            shell_.dialog_parent(), QStringLiteral("Could not verify connected iPhones"),
            QStringLiteral("Quillbrook could not re-check connected Apple devices before backup.\n\n") +
                error_message(error));
        check_.refresh_direct_connection();
        return false;
    }
    if (ids.size() > 1) {
        dialogs::warn(shell_.dialog_parent(), QStringLiteral("Multiple Apple Devices Detected"),
                      QStringLiteral("Disconnect all but the iPhone you want to back up, then try again."));
        check_.refresh_direct_connection();
        return false;
    }
    // No device, a lost snapshot, or a different UDID than the snapshot's all count as a changed
    // phone.
    if (ids.size() != 1 || !check_.direct_state || ids.front() != check_.direct_state->udid) {
        check_.refresh_direct_connection();
        dialogs::inform(
            shell_.dialog_parent(), QStringLiteral("iPhone connection changed"),
            QStringLiteral("The connected iPhone changed after Pre-Check. Return to Pre-Check and confirm "
                           "the iPhone before starting the backup."));
        return false;
    }
    if (!check_.all_ready()) {
        check_.refresh_direct_connection();
        check_._show_precheck_required_for_backup();
        return false;
    }
    return true;
}

bool DirectBackupJob::_session_password_ready(const DirectBackupState& snapshot) {
    const QString udid = snapshot.udid;
    const auto password_held = [this, &udid] {
        // A password counts only if it is non-empty and belongs to this phone's UDID.
        return !window_.session().backup_password().isEmpty() && window_.session().password_udid() == udid;
    };
    // The gate applies only when encryption is known to be on; unknown (nullopt) or off passes
    // straight through.
    if (snapshot.backup_encryption_enabled == std::optional<bool>(true) && !password_held()) {
        dialogs::Message gate;
        gate.icon = QMessageBox::Information;
        gate.title = QStringLiteral("Existing backup password required");
        gate.text = QStringLiteral("Encrypted local backups are already enabled on this iPhone.");
        gate.informative_text = QStringLiteral(
            "Future local backups use the existing backup password; Apple does not ask you to choose a new "
            "password each time. Quillbrook needs that existing password to process Messages after the "
            "backup. "
            "The password is kept only in memory and is never saved or logged. It is verified when "
            "Quillbrook "
            "opens the encrypted backup manifest after the backup completes. If you are unsure of the "
            "password, "
            "use Forgot Password? before starting.");
        gate.buttons = {{QStringLiteral("Enter Existing Password"), QMessageBox::AcceptRole},
                        {QStringLiteral("Forgot Password?"), QMessageBox::ActionRole},
                        {QStringLiteral("Cancel"), QMessageBox::RejectRole}};
        const QString answer = dialogs::show_message(shell_.dialog_parent(), gate).text;
        if (answer == QLatin1String("Forgot Password?")) {
            window_.backups->show_forgot_backup_password();
            return false;
        }
        // Closing the box gives Cancel as the escape button, which also stops here.
        if (answer != QLatin1String("Enter Existing Password")) {
            return false;
        }
        window_.backups->capture_existing_backup_password();
        // The capture dialog can be canceled or left empty, so the password is checked again.
        if (!password_held()) {
            return false;
        }
    }
    return true;
}

void DirectBackupJob::_open_diagnostics_log(const DirectBackupState& snapshot) {
    try {
        direct_diagnostic_log_path = new_diagnostics_log();
    } catch (const std::exception&) {
        // A log that cannot be created leaves no path instead of stopping the backup.
        direct_diagnostic_log_path.reset();
    }
    diag(QStringLiteral("Backup requested"),
         {{QStringLiteral("device"), snapshot.device_name},
          {QStringLiteral("model"), snapshot.product_type},
          {QStringLiteral("ios"), snapshot.ios_version},
          {QStringLiteral("encryption"),
           snapshot.backup_encryption_enabled ? QVariant(*snapshot.backup_encryption_enabled) : QVariant()},
          {QStringLiteral("used_data_bytes"), snapshot.used_data_bytes},
          {QStringLiteral("usb_connection"), snapshot.usb_connection_label},
          {QStringLiteral("destination_root"), diagnostic_path(backup_root())}});
}

void DirectBackupJob::_start_trust_step(const QString& udid) {
    // Setting the flag here is what blocks a second start; every failure and ending clears it
    // again.
    _direct_backup_job_active = true;
    diag(QStringLiteral("Pre-Check complete; validating trust"),
         {{QStringLiteral("backup_mode"), QStringLiteral("full")}});
    check_._set_direct_controls_busy(true);
    page_.set_phase(QStringLiteral("Preparing backup"), QStringLiteral("Checking iPhone trust..."));

    // run_ holds this job's generation; the keep-awake callback and the delayed routing compare
    // against it to ignore a canceled or replaced run.
    run_ = trust_job_.start(
        [udid](const Worker::StatusFn& status) {
            // Status lines from the pairing are forwarded to the worker's status callback, which
            // updates the label below.
            ensure_pairing(udid, [&status](const QString& text) { status(text); });
            return QVariant();
        },
        QStringLiteral("asking the iPhone to trust this computer"),
        {.status =
             [this](const QString& text) {
                 page_.status_label->setText(text.isEmpty() ? QStringLiteral("Waiting for iPhone trust...")
                                                            : text);
             },
         .done =
             [this, udid](const QVariant&) {
                 // A run that has since been marked inactive launches nothing.
                 if (_direct_backup_job_active) {
                     _launch_direct_backup(udid);
                 }
             },
         .failed = [this](const QString& text) { _direct_pair_failed(text); },
         .canceled = {},
         .finished = [this] { window_.precheck_page->trust_btn->setEnabled(true); }});
}

bool DirectBackupJob::_confirm_backup_space() {
    QString root = backup_root();
    qint64 free = 0;
    try {
        root = validate_backup_root(root, true);
        check_backup_launch_paths(root);
        free = services_.free_space(root);
        // A negative value means the size could not be read and is treated like any other location
        // error.
        if (free < 0) {
            throw Error(QStringLiteral("The free space at the backup save location could not be read."));
        }
    } catch (const std::exception& error) {
        diag(QStringLiteral("Backup location check failed"),
             {{QStringLiteral("error"), error_message(error)},
              {QStringLiteral("destination"), diagnostic_path(root)}});
        // nullopt shows the free space as unknown on the page.
        page_.set_storage(root, std::nullopt);
        dialogs::warn(shell_.dialog_parent(), QStringLiteral("Could not use backup location"),
                      QStringLiteral("Quillbrook could not verify the selected backup save location.\n\n") +
                          error_message(error));
        return false;
    }
    diag(QStringLiteral("Free-space check"),
         {{QStringLiteral("destination"), diagnostic_path(root)}, {QStringLiteral("free_bytes"), free}});
    page_.set_storage(root, free);
    // At or above MIN_FREE_SPACE_BYTES the backup goes ahead without a question.
    if (free >= MIN_FREE_SPACE_BYTES) {
        return true;
    }
    dialogs::Message low;
    low.icon = QMessageBox::Warning;
    low.title = QStringLiteral("Low disk space");
    low.text = QStringLiteral("Only %1 is available at the backup save location.").arg(format_gb(free));
    low.informative_text =
        QStringLiteral("A complete local iPhone backup can require substantial disk space. We "
                       "recommend at least 50 GB free before starting. Continue anyway?");
    low.buttons = {{QStringLiteral("Continue Anyway"), QMessageBox::AcceptRole},
                   {QStringLiteral("Cancel"), QMessageBox::RejectRole}};
    // Enter and Escape both pick Cancel, so only an explicit "Continue Anyway" goes on.
    low.default_button = QStringLiteral("Cancel");
    return dialogs::show_message(shell_.dialog_parent(), low).text == QLatin1String("Continue Anyway");
}

void DirectBackupJob::_direct_pair_failed(const QString& text) {
    // Only the first line goes into the log; the full text is shown in the error box.
    diag(QStringLiteral("Trust/pairing failed"), {{QStringLiteral("error"), first_line(text)}});
    _direct_backup_job_active = false;
    check_._set_direct_controls_busy(false);
    page_.set_phase(QStringLiteral("Waiting for iPhone"), QStringLiteral("Trust/pairing was not completed."));
    page_.diagnostics_btn->setVisible(exists(direct_diagnostic_log_path));
    shell_.show_error(QStringLiteral("Could not trust iPhone"), text);
}

void DirectBackupJob::_launch_direct_backup(const QString& udid) {
    try {
        const QString root = validate_backup_root(backup_root(), true);
        // Each run gets a new destination folder under the validated root.
        direct_backup_destination = new_backup_destination(root);
        direct_backup_started_at = QDateTime::currentDateTime();
        // Starting below zero makes the first reading log: 0 % gives step 0, which exceeds -10.
        _last_logged_backup_pct = -10;
        page_.elapsed_label->setText(QStringLiteral("Elapsed: 00:00:00"));
        page_.time_note->setText(page_.intro->text());
        page_.set_progress_busy();
    } catch (const std::exception& error) {
        _launch_failed(error, false);
        return;
    }
    // The login manager may take seconds to answer (Linux): the window goes on painting meanwhile, and
    // the tool starts once it has answered.
    services_.keep_awake_on(this, [this, udid, run = run_](bool keep_awake) {
        // Stored first so that _release_keep_awake knows whether anything has to be turned off.
        window_.direct_keep_awake_active = keep_awake;
        if (!trust_job_.is_current(run) || !_direct_backup_job_active) {
            _release_keep_awake();
            return;
        }
        _start_backup_tool(udid, keep_awake);
    });
}

void DirectBackupJob::_start_backup_tool(const QString& udid, bool keep_awake) {
    try {
        const std::optional<DirectBackupState>& state = check_.direct_state;
        QString password;
        // The password goes to the tool only when encryption is known on and the session password
        // belongs to this phone; otherwise an empty string is passed.
        if (state && state->backup_encryption_enabled == std::optional<bool>(true) &&
            window_.session().password_udid() == state->udid) {
            password = window_.session().backup_password();
        }
        // Cleared before launch so a stale cancel from an earlier run cannot end this one.
        _backup_cancel_requested = false;
        direct_backup_process = launch_mobilebackup2(udid, *direct_backup_destination, password);
        direct_backup_log_path = direct_backup_process->log_path();
        diag(QStringLiteral("MobileBackup2 started"),
             {{QStringLiteral("destination"), diagnostic_path(*direct_backup_destination)},
              {QStringLiteral("mobilebackup2_log"), diagnostic_path(*direct_backup_log_path)},
              {QStringLiteral("keep_awake"), keep_awake}});
    } catch (const std::exception& error) {
        _launch_failed(error, keep_awake);
        return;
    }

    show_diagnostics_if_logged();
    page_.progress->show();
    page_.start_btn->setEnabled(false);
    page_.cancel_btn->show();
    page_.cancel_btn->setEnabled(true);
    page_.set_phase(
        QStringLiteral("Waiting for iPhone"),
        QStringLiteral("Waiting for approval on iPhone... Keep the iPhone connected and unlocked."));
    shell_.show_status(QStringLiteral("Starting local iPhone backup..."));
    // From here on, _poll_direct_backup owns the run until the process exits.
    poll.start();
}

void DirectBackupJob::_launch_failed(const std::exception& error, bool keep_awake) {
    diag(QStringLiteral("Backup launch failed"), {{QStringLiteral("error"), error_message(error)}});
    // Keep-awake is released only when it was granted; before that request nothing was turned on.
    if (keep_awake) {
        _release_keep_awake();
    }
    // Drops any process object, so process_running() and the re-entry guard see no run.
    direct_backup_process.reset();
    _direct_backup_job_active = false;
    check_._set_direct_controls_busy(false);
    page_.set_phase(QStringLiteral("Backup could not start"), QStringLiteral("Backup could not start."));
    page_.diagnostics_btn->setVisible(exists(direct_diagnostic_log_path));
    shell_.show_error(QStringLiteral("Could not start iPhone backup"), error_message(error));
}

void DirectBackupJob::_release_keep_awake() {
    // The flag makes repeated calls harmless; errors from turning keep-awake off are swallowed so
    // that the ending steps still run.
    if (!window_.direct_keep_awake_active) {
        return;
    }
    try {
        services_.keep_awake_off();
    } catch (...) {
    }
    window_.direct_keep_awake_active = false;
}

void DirectBackupJob::_poll_direct_backup() {
    // Without a process there is nothing to poll, so the timer stops itself.
    if (!direct_backup_process) {
        poll.stop();
        return;
    }
    // Clamped at zero in case the clock went back; 3725 seconds shows as 01:02:05.
    const qint64 seconds =
        direct_backup_started_at
            ? std::max<qint64>(0, direct_backup_started_at->secsTo(QDateTime::currentDateTime()))
            : 0;
    page_.elapsed_label->setText(QStringLiteral("Elapsed: %1:%2:%3")
                                     .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
                                     .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                                     .arg(seconds % 60, 2, 10, QLatin1Char('0')));

    BackupProgress progress;
    try {
        // A progress read that throws counts as no reading, which shows the busy bar.
        progress = mobilebackup2_progress(direct_backup_process.get());
    } catch (...) {
        progress = {};
    }
    if (progress.percent) {
        const int percent = std::clamp(*progress.percent, 0, 100);
        page_.progress->setRange(0, 100);
        page_.progress->setTextVisible(true);
        page_.progress->setValue(percent);
        page_.progress->setFormat(QStringLiteral("%1%").arg(percent));
        // Rounds down to a tens step, so 37 % gives 30 and each step of ten is logged once.
        const int step = percent / 10 * 10;
        if (step > _last_logged_backup_pct) {
            diag(QStringLiteral("Backup progress"),
                 {{QStringLiteral("percent"), percent}, {QStringLiteral("elapsed_seconds"), seconds}});
            _last_logged_backup_pct = step;
        }
    } else {
        page_.set_progress_busy();
    }
    // Once the user asked to cancel, the page says so until the tool has ended.
    if (!_backup_cancel_requested) {
        if (progress.receiving) {
            page_.set_phase(
                QStringLiteral("Copying data"),
                QStringLiteral("Backing up iPhone... Keep it connected until Quillbrook says the backup "
                               "is complete."));
        } else if (progress.waiting_for_passcode) {
            page_.set_phase(
                QStringLiteral("Waiting for iPhone"),
                QStringLiteral("Approve the backup on your iPhone. Enter your iPhone passcode if prompted."));
        }
    }

    if (direct_backup_process->running()) {
        return;
    }
    poll.stop();
    // The cancel flag decides the ending; an exit code that cannot be read counts as -1.
    if (_backup_cancel_requested) {
        _cancelled_ending();
    } else {
        _finalize_direct_backup(direct_backup_process->exit_code().value_or(-1));
    }
}

void DirectBackupJob::cancel_direct_backup() {
    // Cancel works only while the tool runs, not during the trust step or keep-awake request.
    if (!process_running()) {
        return;
    }
    _backup_cancel_requested = true;
    // Invalidating the generation stops the delayed routing and any late keep-awake callback from
    // acting on this run.
    trust_job_.invalidate();
    page_.cancel_btn->setEnabled(false);
    page_.set_phase(QStringLiteral("Canceling backup"),
                    QStringLiteral("Stopping the iPhone backup safely..."));
    shell_.show_status(QStringLiteral("Canceling iPhone backup..."));
    diag(QStringLiteral("Backup cancellation requested"));
    try {
        direct_backup_process->terminate();
    } catch (...) {
    }
    // A precise timer: a coarse one may fire up to 5 % early, cutting the tool's grace period short.
    QTimer::singleShot(services_.kill_delay_ms, Qt::PreciseTimer, this,
                       &DirectBackupJob::_force_cancel_direct_backup_if_needed);
}

void DirectBackupJob::_force_cancel_direct_backup_if_needed() {
    // The kill happens only if the cancel still stands and the tool has not ended on its own after
    // terminate.
    if (!_backup_cancel_requested || !process_running()) {
        return;
    }
    try {
        direct_backup_process->kill();
    } catch (...) {
    }
}

// Shared by every unsuccessful ending: _preserve_backup_terminal_state keeps the page's final
// message, and the success banner and completed flag are cleared.
void DirectBackupJob::end_unsuccessfully() {
    _direct_backup_job_active = false;
    _preserve_backup_terminal_state = true;
    _backup_completed_session = false;
    window_._new_backup_success_banner = false;
    shell_.go_to_page(WorkflowPage::Backup);
}

void DirectBackupJob::_cancelled_ending() {
    // The log is closed while the process object still exists, then the object is dropped before
    // the folder is removed.
    close_mobilebackup2_log(direct_backup_process.get());
    direct_backup_process.reset();
    _cleanup_incomplete_backup_destination(QStringLiteral("user canceled backup"));
    _backup_cancel_requested = false;
    _release_keep_awake();
    end_unsuccessfully();
    page_.set_phase(
        QStringLiteral("Backup canceled"),
        QStringLiteral("Backup canceled. No completed backup was created. You can start again when ready."));
    shell_.show_status(QStringLiteral("iPhone backup canceled. You can safely start again."));
    _finish_direct_backup_flow();
}

void DirectBackupJob::_finalize_direct_backup(int exit_code) {
    diag(QStringLiteral("POST-01 entered completion handler"), {{QStringLiteral("exit_code"), exit_code}});
    // Any throw from closing the run, validating the folder or recording it reaches
    // _fail_final_check.
    try {
        const std::optional<QString> completed = _close_finished_run(exit_code);
        if (exit_code == 0 && completed) {
            _accept_completed_backup(*completed);
        } else {
            _reject_unfinished_backup(exit_code, completed.has_value());
        }
    } catch (const std::exception& error) {
        _fail_final_check(error);
    }
}

// Releases keep-awake, resolves the finished folder, closes the tool's log and drops the process,
// whatever the exit code; a run without a destination resolves to absent.
std::optional<QString> DirectBackupJob::_close_finished_run(int exit_code) {
    _release_keep_awake();
    diag(QStringLiteral("POST-02 keep-awake released"));
    const QString destination = direct_backup_destination.value_or(QString());
    diag(QStringLiteral("POST-03 resolving completed backup path"),
         {{QStringLiteral("destination"), diagnostic_path(destination)}});
    std::optional<QString> completed;
    if (!destination.isEmpty()) {
        completed = find_completed_backup(destination);
    }
    const QVariant completed_field = completed ? diagnostic_path(*completed) : QVariant();
    diag(QStringLiteral("POST-04 completed backup path resolved"),
         {{QStringLiteral("completed_backup"), completed_field}});
    close_mobilebackup2_log(direct_backup_process.get());
    direct_backup_process.reset();
    page_.progress->hide();
    diag(QStringLiteral("MobileBackup2 completed"),
         {{QStringLiteral("exit_code"), exit_code},
          {QStringLiteral("completed_backup"), completed_field},
          {QStringLiteral("destination"), diagnostic_path(destination)}});
    if (exit_code != 0 || !completed) {
        diag(QStringLiteral("POST-05 backup process did not complete successfully"),
             {{QStringLiteral("exit_code"), exit_code},
              {QStringLiteral("completed_backup"), completed_field}});
    }
    return completed;
}

void DirectBackupJob::_accept_completed_backup(const QString& folder) {
    const QVariant path = diagnostic_path(folder);
    diag(QStringLiteral("POST-05 starting structural checks"), {{QStringLiteral("path"), path}});
    for (int i = 0; i < REQUIRED_BACKUP_FILES.size(); ++i) {
        const QString& name = REQUIRED_BACKUP_FILES.at(i);
        // Step numbers follow the list: the first required file is POST-06, the second POST-07.
        const QString number = QStringLiteral("POST-%1").arg(6 + i, 2, 10, QLatin1Char('0'));
        diag(number + QStringLiteral(" checking required file"),
             {{QStringLiteral("file"), name}, {QStringLiteral("path"), path}});
        // A failing file throws out of the loop into _fail_final_check.
        const qint64 size = check_required_backup_file(folder, name);
        diag(number + QStringLiteral(" required file passed"),
             {{QStringLiteral("file"), name}, {QStringLiteral("size_bytes"), size}});
    }
    diag(QStringLiteral("POST-09 structural validation passed"), {{QStringLiteral("path"), path}});

    const BackupInfo info = _new_backup_record(folder);
    diag(QStringLiteral("POST-10 promoting backup to current"), {{QStringLiteral("path"), path}});
    const QString text =
        QStringLiteral("Backup Complete \u2713 \u2014 Full Backup ready. Use Reduce Backup Size "
                       "from Export if you want a smaller saved backup.");
    page_.set_phase(QStringLiteral("Ready to export"), text);
    diag(QStringLiteral("POST-11 ready state applied"), {{QStringLiteral("path"), path}});
    _mark_direct_backup_ready(info, text);
    diag(QStringLiteral("POST-12 success flow complete"), {{QStringLiteral("path"), path}});
    _finish_direct_backup_flow();
}

BackupInfo DirectBackupJob::_new_backup_record(const QString& folder) const {
    // Named as the phone the Pre-Check saw; the backup's own files say the same once it is scanned.
    const std::optional<DirectBackupState>& state = check_.direct_state;
    BackupInfo info;
    info.path = folder;
    info.device_name =
        state && !state->device_name.isEmpty() ? state->device_name : QFileInfo(folder).fileName();
    if (info.device_name.isEmpty()) {
        info.device_name = QStringLiteral("iPhone");
    }
    info.product_type = state ? state->product_type : QString();
    info.ios_version = state ? state->ios_version : QString();
    // The C locale keeps the AM/PM text independent of the user's language.
    info.last_backup =
        QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("yyyy-MM-dd hh:mm AP"));
    // Only a known-on encryption marks the record encrypted.
    info.encrypted = state && state->backup_encryption_enabled == std::optional<bool>(true);
    return info;
}

void DirectBackupJob::_reject_unfinished_backup(int exit_code, bool folder_found) {
    // Cleanup runs first, so the folder is gone before the user is told nothing was kept.
    _cleanup_incomplete_backup_destination(QStringLiteral("backup failed or iPhone disconnected"));
    QString warning;
    // A found folder means the tool wrote a backup but did not exit with zero; otherwise no
    // completed backup was found.
    if (folder_found) {
        page_.set_phase(QStringLiteral("Backup failed"),
                        QStringLiteral("Backup failed before completion. No partial backup was kept."));
        warning =
            QStringLiteral("The backup ended before completion (exit code %1). The incomplete backup was "
                           "not kept.")
                .arg(exit_code);
    } else {
        page_.set_phase(
            QStringLiteral("Backup failed"),
            QStringLiteral("Backup failed (exit code %1). No completed backup was created.").arg(exit_code));
        warning =
            QStringLiteral("The iPhone backup ended before completion (exit code %1). No incomplete backup "
                           "was kept. Use Open Diagnostics for technical details.")
                .arg(exit_code);
    }
    show_diagnostics_if_logged();
    end_unsuccessfully();
    _finish_direct_backup_flow();
    // The warning comes last, after the controls are free again.
    dialogs::warn(shell_.dialog_parent(), QStringLiteral("Backup failed"), warning);
}

void DirectBackupJob::_fail_final_check(const std::exception& error) {
    const QString message = first_line(error_message(error));
    diag(QStringLiteral("POST-ERROR completion handler exception"),
         {{QStringLiteral("error_type"), failure_kind(error)},
          {QStringLiteral("error"), message.isEmpty() ? QString::fromLocal8Bit(error.what()) : message}});
    close_mobilebackup2_log(direct_backup_process.get());
    direct_backup_process.reset();
    page_.progress->hide();
    end_unsuccessfully();
    // Cleanup runs even though validation failed part way, so a backup that failed its check is
    // not kept.
    _cleanup_incomplete_backup_destination(QStringLiteral("post-backup validation failed"));
    page_.set_phase(
        QStringLiteral("Backup check failed"),
        QStringLiteral("Backup finished, but Quillbrook could not complete the final backup check. "
                       "Open Diagnostics for details."));
    show_diagnostics_if_logged();
    _finish_direct_backup_flow();
    shell_.show_error(QStringLiteral("Backup check failed"),
                      QStringLiteral("Quillbrook could not complete the final backup check.\n\n") +
                          failure_kind(error) + QStringLiteral(": ") + message);
}

void DirectBackupJob::_mark_direct_backup_ready(const BackupInfo& info, const QString& text) {
    page_.set_phase(QStringLiteral("Ready to export"), text);
    try {
        // A failed save is ignored.
        save_last_backup(info.path);
    } catch (const std::exception&) {
        // The backup is complete either way; the record only helps fill in its password later.
    }
    // The previous flag value is restored after the selection instead of being cleared, so an
    // outer suppression stays in place.
    const bool was_suppressed = window_._suppress_existing_selection;
    window_._suppress_existing_selection = true;
    window_.backups->_select_backup_info(info);
    window_._suppress_existing_selection = was_suppressed;
    window_.session().set_backup(info);

    set_state_label(window_.export_page->ready_to_load_label,
                    QStringLiteral("Backup selected \u2014 ready to build the conversation list."),
                    QStringLiteral("good"));
    shell_.set_export_tab_ready(ExportTabHint::ChooseBackup);

    page_.continue_bar->show();
    page_.continue_btn->setEnabled(true);
    show_diagnostics_if_logged();
    shell_.show_status(QStringLiteral("iPhone backup completed. New backup selected for export."));

    window_._new_backup_success_banner = true;
    _preserve_backup_terminal_state = true;
    _backup_completed_session = true;
    page_.start_btn->setText(QStringLiteral("Create Another Backup"));
    page_.start_btn->setEnabled(true);
    window_._set_new_backup_banner_visible(true);
    _direct_backup_job_active = false;

    const QVariant path = diagnostic_path(info.path);
    diag(QStringLiteral("Refreshing backup discovery"), {{QStringLiteral("path"), path}});
    // Rediscovery runs shortly after, on the window, so the new folder joins the list.
    QTimer::singleShot(100, &window_, [this] { window_.refresh_backups(); });
    diag(QStringLiteral("Routing to Tab 3"),
         {{QStringLiteral("path"), path}, {QStringLiteral("generation"), run_}});
    // Routing to Export happens only if the run is still current, was not canceled, the session is
    // still complete, and a backup is still selected.
    QTimer::singleShot(250, this, [this, run = run_] {
        if (trust_job_.is_current(run) && !_backup_cancel_requested && _backup_completed_session &&
            window_.session().backup()) {
            shell_.go_to_page(WorkflowPage::Export);
        }
    });
}

void DirectBackupJob::_finish_direct_backup_flow() {
    page_.cancel_btn->hide();
    // Re-enabled while hidden, so the next run shows an enabled cancel button.
    page_.cancel_btn->setEnabled(true);
    _backup_cancel_requested = false;
    direct_backup_destination.reset();
    direct_backup_started_at.reset();
    page_.time_note->setText(BackupPage::TIME_NOTE);
    check_._set_direct_controls_busy(false);
}

bool DirectBackupJob::_cleanup_incomplete_backup_destination(const QString& reason) {
    // Without a destination there is nothing to remove, which counts as success.
    if (!direct_backup_destination) {
        return true;
    }
    // Up to eight attempts with pauses between them: the window keeps painting meanwhile.
    const QString destination = *direct_backup_destination;
    const std::optional<QString> log = direct_diagnostic_log_path;
    bool removed = false;
    {
        const BlockingStep step(blocking_step_);
        // Values are copied into the task so that it reads no members while the window paints.
        removed = run_while_painting([destination, reason, log] {
            return remove_incomplete_backup_destination(destination, backup_root(), reason, log);
        });
    }
    // A backup scan that ran while the tool was writing may have listed the unfinished folder; the
    // Export page must not keep offering it.
    if (window_.session().backup() && QDir::cleanPath(window_.session().backup()->path)
                                          .startsWith(QDir::cleanPath(destination) + QLatin1Char('/'))) {
        window_.session().set_backup(std::nullopt);
        {
            // Signals are blocked so that clearing the row does not trigger the list's selection
            // handlers before the refresh.
            const QSignalBlocker blocker(window_.export_page->backup_list);
            window_.export_page->backup_list->setCurrentRow(-1);
        }
        window_.refresh_backups();
    }
    return removed;
}

} // namespace qb
