// quillbrook-cli device-backup [--out ROOT] [--password-stdin] [--quiet]: one whole backup of the attached
// iPhone without the window, for scripts and nightly jobs. Progress goes to standard error, the new
// backup's folder to standard output; Ctrl-C cancels and removes the unfinished folder.
#include "cli/command.h"
#include "common/cancel.h"
#include "common/error.h"
#include "common/text.h"
#include "direct_backup/backup_destination.h"
#include "direct_backup/backup_process.h"
#include "direct_backup/backup_progress.h"
#include "direct_backup/device_state.h"
#include "direct_backup/keep_awake.h"
#include "direct_backup/pairing.h"
#include "direct_backup/runtime_folders.h"
#include "direct_backup/system_packages.h"
#include "minimal_backup/storage.h"
#include "platform/free_space.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

namespace qb::cli {
namespace {

// Each pass of the watch loop waits up to this long, in 50 ms sleeps.
constexpr int POLL_MS = 300;
// Grace period between asking the tool to stop and killing it after a cancel.
constexpr int KILL_AFTER_MS = 2500;

// The same sentence ends a run whether the cancel came before or after the tool started.
const QString CANCELED = QStringLiteral("Backup canceled. No completed backup was created.");

// Trims and keeps only the first line, e.g. "  Pairing failed\nDetails" gives "Pairing failed".
QString first_line(const QString& text) {
    return text.trimmed().section(QLatin1Char('\n'), 0, 0).trimmed();
}

// The state a backup needs, as one sentence when something is missing.
void require_ready(const DirectBackupState& state) {
    if (!state.tools_ready) {
#ifdef Q_OS_WIN
        throw Error(
            QStringLiteral("iPhone backup tools are not installed; install them from the Pre-Check page of "
                           "Quillbrook and try again."));
#else
        throw Error(QStringLiteral("iPhone backup tools are not installed; install them with: %1")
                        .arg(manual_install_command(DEVICE_TOOL_PACKAGES)));
#endif
    }
    if (!state.service_running) {
#ifdef Q_OS_WIN
        throw Error(
            QStringLiteral("The Apple Mobile Device Service is not running; start it from the Pre-Check page "
                           "of Quillbrook and try again."));
#else
        throw Error(
            QStringLiteral("Apple's device service (usbmuxd) is not running; start it with: sudo systemctl "
                           "start usbmuxd"));
#endif
    }
    if (!state.error.isEmpty()) {
        throw Error(state.error);
    }
    if (!state.device_connected()) {
        throw Error(QStringLiteral("No iPhone is connected; connect it by USB, unlock it and try again."));
    }
}

// Carries one backup from the readiness check to the reported folder; run must be called once, and
// every member below is filled in by it in order.
class DeviceBackupRun {
public:
    DeviceBackupRun(Io& io, std::optional<QString> out_root, QString password)
        : io_(io), out_root_(std::move(out_root)), password_(std::move(password)) {}

    // The order matters: the phone is checked before any folder is touched, the destination is
    // created only after trust and a last cancel check, and a cancel seen while watching removes
    // the destination even if the tool exited cleanly.
    int run() {
        io_.status(QStringLiteral("Checking the iPhone..."));
        state_ = inspect_direct_backup_state();
        require_ready(state_);
        open_diagnostics();
        // Without --out the default backup folder is used.
        const QString save_root = validate_backup_root(out_root_.value_or(backup_root()), true);
        check_backup_launch_paths(save_root);
        log(QStringLiteral("Backup requested"),
            {{QStringLiteral("device"), state_.device_name.isEmpty() ? state_.udid : state_.device_name},
             {QStringLiteral("model"), state_.product_type},
             {QStringLiteral("ios"), state_.ios_version},
             {QStringLiteral("encryption"),
              state_.backup_encryption_enabled ? QVariant(*state_.backup_encryption_enabled) : QVariant()},
             {QStringLiteral("used_data_bytes"), state_.used_data_bytes},
             {QStringLiteral("usb_connection"), state_.usb_connection_label},
             {QStringLiteral("destination_root"), diagnostic_path(save_root)}});
        check_space(save_root);
        log(QStringLiteral("Pre-Check complete; validating trust"),
            {{QStringLiteral("backup_mode"), QStringLiteral("full")}});
        pair();
        // A Ctrl-C during the checks or the trust prompt ends the run here, before any destination
        // folder exists.
        stop_if_cancelled_before_start();

        destination_ = new_backup_destination(save_root);
        // Set only once a destination exists; remove_destination relies on it.
        save_root_ = save_root;
        launch();
        const int exit_code = watch();
        if (cancelled_) {
            remove_destination(QStringLiteral("user canceled backup"));
            throw Error(CANCELED);
        }
        return finish(exit_code);
    }

private:
    // When the log could not be opened, diagnostics_ is empty and is passed on as it is.
    void log(const QString& event, const std::vector<DiagnosticField>& fields = {}) const {
        append_diagnostic(diagnostics_, event, fields);
    }

    // Failing to open the log is not fatal: the error is dropped and diagnostics_ stays empty.
    void open_diagnostics() {
        try {
            diagnostics_ = new_diagnostics_log();
            io_.status(QStringLiteral("Diagnostics log: %1").arg(QDir::toNativeSeparators(*diagnostics_)));
        } catch (const Error&) {
            // The backup goes on without a diagnostics log.
        }
    }

    // Being unable to read the free space ends the run with the cause; too little space only
    // warns.
    void check_space(const QString& save_root) {
        qint64 free = 0;
        try {
            free = free_space_bytes(save_root);
        } catch (const Error& error) {
            log(QStringLiteral("Backup location check failed"),
                {{QStringLiteral("error"), error.message()},
                 {QStringLiteral("destination"), diagnostic_path(save_root)}});
            throw Error(QStringLiteral("Quillbrook could not verify the selected backup save location: %1")
                            .arg(error.message()));
        }
        log(QStringLiteral("Free-space check"), {{QStringLiteral("destination"), diagnostic_path(save_root)},
                                                 {QStringLiteral("free_bytes"), free}});
        if (free < MIN_FREE_SPACE_BYTES) {
            // Nobody is there to answer a question at night: warn and go on; the phone itself stops the
            // backup when the space really runs out.
            io_.err << QStringLiteral("Warning: only %1 is available at the backup save location; a complete "
                                      "backup can need more.")
                           .arg(format_gb(free))
                    << Qt::endl;
        }
    }

    // Both a cancel and a refusal are logged and then rethrown unchanged; the cancel is turned
    // into the CANCELED sentence by the outer run.
    void pair() {
        io_.status(QStringLiteral("Checking iPhone trust..."));
        try {
            ensure_pairing(state_.udid, [this](const QString& text) { io_.status(text); });
        } catch (const OperationCancelled&) {
            // A Ctrl-C while the phone was asked, not a refusal of trust.
            log(QStringLiteral("Backup cancellation requested"));
            throw;
        } catch (const Error& error) {
            log(QStringLiteral("Trust/pairing failed"),
                {{QStringLiteral("error"), first_line(error.message())}});
            throw;
        }
    }

    void stop_if_cancelled_before_start() const {
        if (program_cancel_requested()) {
            throw OperationCancelled();
        }
    }

    // Keep-awake goes on before the tool starts and is released again if the launch throws; the
    // elapsed timer starts only once the process exists.
    void launch() {
        keep_awake_ = enable_keep_awake();
        try {
            process_ = launch_mobilebackup2(state_.udid, destination_, password_);
        } catch (const Error& error) {
            log(QStringLiteral("Backup launch failed"), {{QStringLiteral("error"), error.message()}});
            release_keep_awake();
            throw;
        }
        started_.start();
        log(QStringLiteral("MobileBackup2 started"),
            {{QStringLiteral("destination"), diagnostic_path(destination_)},
             {QStringLiteral("mobilebackup2_log"), diagnostic_path(process_->log_path())},
             {QStringLiteral("keep_awake"), keep_awake_}});
        io_.status(QStringLiteral("Backing up the iPhone into %1 (Ctrl-C cancels).")
                       .arg(QDir::toNativeSeparators(destination_)));
    }

    // Follows the tool until it ends; a cancel terminates it, and kills it when it has not ended 2.5 s
    // later. Returns its exit code.
    int watch() {
        // The inner loop leaves early when the tool ends or a new cancel arrives. A cancel is
        // handled once: the tool is asked to stop and, if it still runs 2500 ms later, is killed
        // on a following pass, so up to one more poll late. Status lines are printed only when
        // they change and not after a cancel. Progress is logged once per new ten-percent step;
        // starting at -10 lets 0% be logged, and 37% then 39% log only the step 30.
        QElapsedTimer since_cancel;
        QString last_line;
        QString phase = QStringLiteral("Waiting for iPhone");
        int last_logged_step = -10;
        for (;;) {
            for (int waited = 0; waited < POLL_MS && process_->running(); waited += 50) {
                if (program_cancel_requested() && !cancelled_) {
                    break;
                }
                QThread::msleep(50);
            }
            if (program_cancel_requested() && !cancelled_) {
                cancelled_ = true;
                log(QStringLiteral("Backup cancellation requested"));
                io_.status(QStringLiteral("Canceling iPhone backup..."));
                process_->terminate();
                since_cancel.start();
            }
            if (cancelled_ && process_->running() && since_cancel.elapsed() >= KILL_AFTER_MS) {
                process_->kill();
            }
            const BackupProgress progress = mobilebackup2_progress(process_.get());
            // The phase text sticks: when neither flag is set, the previous phase is kept.
            if (progress.receiving) {
                phase = QStringLiteral("Copying data");
            } else if (progress.waiting_for_passcode) {
                phase =
                    QStringLiteral("Waiting for iPhone (approve the backup and enter the passcode if asked)");
            }
            const QString line =
                progress.percent ? QStringLiteral("%1% %2").arg(*progress.percent).arg(phase) : phase;
            if (line != last_line && !cancelled_) {
                io_.status(line);
                last_line = line;
            }
            if (progress.percent && (*progress.percent / 10) * 10 > last_logged_step) {
                last_logged_step = (*progress.percent / 10) * 10;
                log(QStringLiteral("Backup progress"),
                    {{QStringLiteral("percent"), *progress.percent},
                     {QStringLiteral("elapsed_seconds"), started_.elapsed() / 1000}});
            }
            // The tool's state is read once more after it ends, so its last progress is still
            // shown and logged.
            if (!process_->running()) {
                break;
            }
        }
        // The log is closed and keep-awake released before the exit code is read; no exit code
        // counts as -1.
        close_mobilebackup2_log(process_.get());
        release_keep_awake();
        return process_->exit_code().value_or(-1);
    }

    // A nonzero exit or no completed folder removes the destination and throws, naming the tool
    // log. That error and any from finding the folder pass through the catch unchanged; only a
    // failure of the structural check after a clean exit removes the folder and is rephrased.
    int finish(int exit_code) {
        log(QStringLiteral("POST-01 entered completion handler"), {{QStringLiteral("exit_code"), exit_code}});
        log(QStringLiteral("POST-02 keep-awake released"));
        log(QStringLiteral("POST-03 resolving completed backup path"),
            {{QStringLiteral("destination"), diagnostic_path(destination_)}});
        std::optional<QString> found;
        try {
            found = find_completed_backup(destination_);
            const QVariant shown = found ? diagnostic_path(*found) : QVariant();
            log(QStringLiteral("POST-04 completed backup path resolved"),
                {{QStringLiteral("completed_backup"), shown}});
            log(QStringLiteral("MobileBackup2 completed"),
                {{QStringLiteral("exit_code"), exit_code},
                 {QStringLiteral("completed_backup"), shown},
                 {QStringLiteral("destination"), diagnostic_path(destination_)}});
            if (exit_code != 0 || !found) {
                log(QStringLiteral("POST-05 backup process did not complete successfully"),
                    {{QStringLiteral("exit_code"), exit_code}, {QStringLiteral("completed_backup"), shown}});
                remove_destination(QStringLiteral("backup failed or iPhone disconnected"));
                io_.status(
                    QStringLiteral("Tool log: %1").arg(QDir::toNativeSeparators(process_->log_path())));
                throw Error(
                    found
                        ? QStringLiteral("The backup ended before completion (exit code %1). The incomplete "
                                         "backup was not kept.")
                              .arg(exit_code)
                        : QStringLiteral("The iPhone backup ended before completion (exit code %1). No "
                                         "incomplete backup was kept.")
                              .arg(exit_code));
            }
            check_structure(*found);
        } catch (const Error& error) {
            // True only when the error came from check_structure, since the other throws happen
            // with a nonzero code or no folder.
            if (exit_code == 0 && found) {
                log(QStringLiteral("POST-ERROR completion handler exception"),
                    {{QStringLiteral("error_type"), QStringLiteral("Error")},
                     {QStringLiteral("error"), first_line(error.message())}});
                remove_destination(QStringLiteral("post-backup validation failed"));
                throw Error(QStringLiteral("Quillbrook could not complete the final backup check: %1")
                                .arg(first_line(error.message())));
            }
            throw;
        }
        // A failure to record the backup only warns, because the backup itself is complete.
        try {
            save_last_backup(*found);
        } catch (const Error& error) {
            // The backup itself is complete; only the record of it could not be written.
            io_.err << QStringLiteral("Warning: %1").arg(error.message()) << Qt::endl;
        }
        io_.status(QStringLiteral("iPhone backup completed."));
        // Standard output gets only the folder path, so scripts can capture it.
        io_.out << QDir::toNativeSeparators(*found) << "\n";
        return EXIT_OK;
    }

    // Each required file gets its own numbered pair of log lines, POST-06 and up, zero-padded to
    // two digits; any Error from the per-file check reaches the catch in finish.
    void check_structure(const QString& folder) const {
        log(QStringLiteral("POST-05 starting structural checks"),
            {{QStringLiteral("path"), diagnostic_path(folder)}});
        int step = 6;
        for (const QString& name : REQUIRED_BACKUP_FILES) {
            const QString prefix = QStringLiteral("POST-%1 ").arg(step++, 2, 10, QLatin1Char('0'));
            log(prefix + QStringLiteral("checking required file"),
                {{QStringLiteral("file"), name}, {QStringLiteral("path"), diagnostic_path(folder)}});
            const qint64 size = check_required_backup_file(folder, name);
            log(prefix + QStringLiteral("required file passed"),
                {{QStringLiteral("file"), name}, {QStringLiteral("size_bytes"), size}});
        }
        log(QStringLiteral("POST-09 structural validation passed"),
            {{QStringLiteral("path"), diagnostic_path(folder)}});
    }

    void remove_destination(const QString& reason) const {
        remove_incomplete_backup_destination(destination_, save_root_, reason, diagnostics_);
    }

    // Safe to call twice: after a failed launch and at the end of watch, keep-awake is released at
    // most once.
    void release_keep_awake() {
        if (keep_awake_) {
            disable_keep_awake();
            keep_awake_ = false;
        }
    }

    Io& io_;
    std::optional<QString> out_root_;
    QString password_;
    DirectBackupState state_;
    std::optional<QString> diagnostics_;
    QString save_root_;
    QString destination_;
    // Owns the running tool; watch and finish use it after launch has set it.
    std::unique_ptr<BackupProcess> process_;
    QElapsedTimer started_;
    bool keep_awake_ = false;
    // Set once in watch when the first cancel is seen, and read by run to choose the cancel path.
    bool cancelled_ = false;
};

// Reads the optional password line and the destination, installs the Ctrl-C handling before any
// work, and turns a cancel from the checks or trust step into the CANCELED sentence.
int run(Args& args, Io& io) {
    const std::optional<QString> out_root = args.value(QStringLiteral("--out"));
    const bool password_stdin = args.flag(QStringLiteral("--password-stdin"));
    args.finish();
    QString password;
    // Reads one line with no prompt; a missing line is a usage error rather than an empty
    // password.
    if (password_stdin) {
        // The backup tool needs no password; it is handed on for backups the phone encrypts.
        const std::optional<QString> read = read_password(true, QString());
        if (!read) {
            throw UsageError{QStringLiteral("--password-stdin was given but standard input held no line.")};
        }
        password = *read;
    }
    cancel_on_signals();
    const std::optional<QString> root =
        out_root ? std::optional<QString>(QDir::fromNativeSeparators(*out_root)) : std::nullopt;
    // Job folders of runs that were killed or crashed go first (nothing is created for this).
    if (QFileInfo(root.value_or(backup_root())).isDir()) {
        cleanup_quarantined_backup_destinations(root);
    }
    DeviceBackupRun backup(io, root, password);
    try {
        return backup.run();
    } catch (const OperationCancelled&) {
        throw Error(CANCELED);
    }
}

// Registers the command under "device-backup" with its usage line.
const Register registration(Command{QStringLiteral("device-backup"),
                                    QStringLiteral("device-backup [--out ROOT] [--password-stdin] [--quiet]"),
                                    run});

} // namespace
} // namespace qb::cli
