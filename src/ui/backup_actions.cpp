/*
 * Carries out the Backup page's actions other than the backup job itself. The constructor connects
 * the page's buttons to these methods or to MainWindow's backup helpers, enables the two app
 * launchers that the alternate panel creates disabled, and fills the storage line. The methods
 * read and change shared state held by MainWindow (session, backup job, export page) and
 * DeviceCheck (direct connection state, busy controls), and report through Shell's dialogs and
 * status bar. Enabling encryption runs through a JobSlot, whose callbacks write progress to the
 * page's status label and release the busy controls when the job finishes.
 */
#include "ui/backup_actions.h"

#include "common/error.h"
#include "direct_backup/pairing.h"
#include "direct_backup/runtime_folders.h"
#include "minimal_backup/storage.h"
#include "platform/free_space.h"
#include "ui/alternate_backup_panel.h"
#include "ui/backup_page.h"
#include "ui/backup_selection.h"
#include "ui/conversation_loading.h"
#include "ui/desktop.h"
#include "ui/device_check.h"
#include "ui/dialogs.h"
#include "ui/direct_backup_job.h"
#include "ui/export_page.h"
#include "ui/main_window.h"
#include "ui/platform/system_wording.h"
#include "ui/shell/services.h"
#include "ui/shell/shell.h"
#include "ui/state_label.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QUrl>

namespace qb {
namespace {} // namespace

// Parenting to the window ties this object's lifetime to it under Qt's parent-child ownership.
BackupActions::BackupActions(MainWindow& window, const BackupRunServices& services, BackupPage& page,
                             DeviceCheck& check)
    : QObject(&window), window_(window), shell_(window), services_(services), page_(page), check_(check),
      encryption_job_(QStringLiteral("encryptionJob"), JobSlot::OnClose::Leave, this) {
    connect(page_.go_precheck_btn, &QPushButton::clicked, this,
            [this] { shell_.go_to_page(WorkflowPage::Precheck); });
    connect(page_.enter_password_btn, &QPushButton::clicked, this,
            [this] { window_.backups->capture_existing_backup_password(); });
    connect(page_.forgot_password_btn, &QPushButton::clicked, this,
            [this] { window_.backups->show_forgot_backup_password(); });
    connect(page_.enable_encryption_btn, &QPushButton::clicked, this,
            &BackupActions::enable_direct_backup_encryption);
    connect(page_.diagnostics_btn, &QPushButton::clicked, this, &BackupActions::open_direct_diagnostics);
    connect(page_.save_location_toggle, &QPushButton::toggled, this, &BackupActions::_toggle_backup_options);
    connect(page_.change_location_btn, &QPushButton::clicked, this, &BackupActions::change_backup_location);
    connect(page_.open_location_btn, &QPushButton::clicked, this, &BackupActions::open_backup_location);
    connect(page_.continue_btn, &QPushButton::clicked, this, &BackupActions::_continue_to_export);
    // The launchers are enabled here because this is where they get their click handlers.
    page_.alternate_panel->open_apple_devices_btn->setEnabled(true);
    page_.alternate_panel->open_itunes_btn->setEnabled(true);
    connect(page_.alternate_panel->open_apple_devices_btn, &QPushButton::clicked, this,
            &BackupActions::launch_apple_devices_app);
    connect(page_.alternate_panel->open_itunes_btn, &QPushButton::clicked, this,
            &BackupActions::launch_itunes_app);
    // Filled once at construction so that the storage line holds a path even before the section is
    // first opened.
    refresh_storage_label();
}

// Receives the checkable toggle's state. The arrow shows down when open and right when closed, and
// free space is re-read each time the section opens.
void BackupActions::_toggle_backup_options(bool open) {
    page_.save_location_heading->setVisible(open);
    page_.save_location_panel->setVisible(open);
    page_.save_location_toggle->setText(open ? QStringLiteral("Backup Save Location \u25be")
                                             : QStringLiteral("Backup Save Location \u25b8"));
    if (open) {
        refresh_storage_label();
    }
}

void BackupActions::refresh_storage_label() {
    const QString root = backup_root();
    std::optional<qint64> free;
    // An exception from free_space_bytes is swallowed and leaves free empty, which set_storage
    // shows as Unavailable.
    try {
        free = free_space_bytes(root);
    } catch (const std::exception&) {
    }
    page_.set_storage(root, free);
}

void BackupActions::change_backup_location() {
    const std::optional<QString> chosen = dialogs::choose_folder(
        shell_.dialog_parent(), QStringLiteral("Choose Quillbrook backup save location"), backup_root());
    // Cancelling the folder dialog changes nothing.
    if (!chosen) {
        return;
    }
    QString root;
    try {
        // A rejected folder throws here. The warning is shown and the method returns before any
        // refresh. The status message uses the path returned by set_backup_root, not the raw
        // choice.
        root = set_backup_root(*chosen);
    } catch (const std::exception& error) {
        dialogs::warn(shell_.dialog_parent(), QStringLiteral("Unsupported backup save location"),
                      error_message(error));
        return;
    }
    refresh_storage_label();
    shell_.show_status(
        QStringLiteral("Backup save location changed to %1").arg(QDir::toNativeSeparators(root)));
    // The backup lists are rebuilt after the save location changes.
    window_.refresh_backups();
}

void BackupActions::open_backup_location() {
    QString root;
    try {
        // The location is validated before opening, so a bad root produces a warning instead of an
        // attempt to open it.
        root = validate_backup_root(backup_root(), true);
    } catch (const std::exception& error) {
        dialogs::warn(shell_.dialog_parent(), QStringLiteral("Backup save location unavailable"),
                      error_message(error));
        return;
    }
    if (!desktop::open_path(root)) {
        dialogs::warn(shell_.dialog_parent(), QStringLiteral("Could not open folder"),
                      system_wording::could_not_open(QStringLiteral("backup save location")));
    }
}

void BackupActions::enable_direct_backup_encryption() {
    const std::optional<DirectBackupState>& state = check_.direct_state;
    // All three conditions are required. For example, a connected phone whose trusted flag is
    // false gets the notice and no password prompts.
    if (!state || !state->device_connected() || !state->trusted) {
        dialogs::inform(
            shell_.dialog_parent(), QStringLiteral("iPhone not ready"),
            QStringLiteral("Connect, unlock, and trust the iPhone before enabling encrypted local backups."));
        return;
    }
    // A click while the encryption job is still running is ignored without a message.
    if (encryption_job_.running()) {
        return;
    }
    const std::optional<QString> first = dialogs::get_text(
        shell_.dialog_parent(), QStringLiteral("Enable encrypted backups"),
        QStringLiteral(
            "Choose a new local-backup password. Keep this password safe; future local backups remain "
            "encrypted until encryption is turned off."),
        QLineEdit::Password);
    // Cancelling or leaving the first entry empty stops here. An empty second entry is not checked
    // separately, but it fails the match below against the non-empty first one.
    if (!first || first->isEmpty()) {
        return;
    }
    const std::optional<QString> second =
        dialogs::get_text(shell_.dialog_parent(), QStringLiteral("Confirm backup password"),
                          QStringLiteral("Enter the new local-backup password again."), QLineEdit::Password);
    if (!second) {
        return;
    }
    if (*first != *second) {
        dialogs::warn(shell_.dialog_parent(), QStringLiteral("Passwords do not match"),
                      QStringLiteral("The two backup passwords did not match. Encryption was not changed."));
        return;
    }
    // Both values are copied into locals so that the job lambda captures them by value rather than
    // reading state later.
    const QString udid = state->udid;
    const QString password = *first;
    // The password is stored in the session for this udid before the job starts.
    window_.session().remember_backup_password(password, udid);
    // The busy state set here is cleared by the finished callback below.
    check_._set_direct_controls_busy(true);
    encryption_job_.start(
        [udid, password](const Worker::StatusFn& status) {
            // Progress text from the encryption call is forwarded through the job's status
            // function. The job itself returns an empty QVariant.
            enable_backup_encryption(udid, password, [&status](const QString& text) { status(text); });
            return QVariant();
        },
        QStringLiteral("switching on encrypted local backups"),
        {.status = [this](const QString& text) { page_.status_label->setText(text); },
         .done =
             [this](const QVariant&) {
                 page_.status_label->setText(
                     QStringLiteral("Encrypted local backups enabled. Checking iPhone..."));
                 // After 350 ms the connection is checked again so the page reflects the new
                 // encryption state. Using check_ as the timer context drops the call if check_ is
                 // destroyed first.
                 QTimer::singleShot(350, &check_, [this] { check_.refresh_direct_connection(); });
             },
         .failed =
             [this](const QString& text) {
                 shell_.show_error(QStringLiteral("Could not enable backup encryption"), text);
             },
         .canceled = {},
         .finished = [this] { check_._set_direct_controls_busy(false); }});
}

// Resets everything tied to the last backup in a fixed order. It clears the job outcome and
// banner, the loaded conversations and the session's backup, and the export page's selection,
// search and password. It then sets the phase text and returns to Pre-Check.
void BackupActions::create_another_backup() {
    window_.backup_job->forget_outcome();
    window_._new_backup_success_banner = false;
    page_.start_btn->setText(QStringLiteral("Start iPhone Backup"));
    page_.continue_bar->hide();
    window_._set_new_backup_banner_visible(false);
    window_.loading->_invalidate_loaded_dataset(
        QStringLiteral("Starting a new backup workflow. Previous conversation data was cleared."));
    window_.session().set_backup(std::nullopt);
    ExportPage& export_page = *window_.export_page;
    {
        // The blocker keeps the row and selection changes from emitting signals while the list is
        // emptied.
        const QSignalBlocker blocker(export_page.backup_list);
        export_page.backup_list->setCurrentRow(-1);
        export_page.backup_list->clearSelection();
    }
    export_page.search->clear();
    export_page.password->clear();
    export_page.password->setEnabled(false);
    set_state_label(export_page.ready_to_load_label, QStringLiteral("Select a backup to continue."),
                    QString());
    export_page.backup_context_label->setText(QStringLiteral(
        "No backup selected yet. Find an existing backup below, or create a new backup on Tab 2."));
    page_.set_phase(QStringLiteral("Waiting for Pre-Check"),
                    QStringLiteral("Run Pre-Check before creating another iPhone backup."));
    // Auto-advance is re-armed and any countdown is stopped before switching pages. A fresh
    // connection check follows 100 ms later.
    window_._allow_precheck_auto_advance = true;
    check_._stop_countdown();
    shell_.go_to_page(WorkflowPage::Precheck);
    QTimer::singleShot(100, &check_, [this] { check_.refresh_direct_connection(); });
}

void BackupActions::_continue_to_export() {
    // Continuing needs a backup in the session. Otherwise only a notice is shown.
    if (!window_.session().backup()) {
        dialogs::inform(shell_.dialog_parent(), QStringLiteral("Backup not ready"),
                        QStringLiteral("Create or select a local iPhone backup first."));
        return;
    }
    shell_.set_export_tab_ready(ExportTabHint::ChooseBackup);
    shell_.go_to_page(WorkflowPage::Export);
}

void BackupActions::open_direct_diagnostics() {
    const std::optional<QString>& diagnostics = window_.backup_job->direct_diagnostic_log_path;
    const std::optional<QString>& tool_log = window_.backup_job->direct_backup_log_path;
    std::optional<QString> file;
    // The diagnostic log is preferred over the tool log, and each is used only if its file exists.
    // For example, if the diagnostic path is set but its file was deleted while the tool log
    // exists, the tool log opens.
    if (diagnostics && QFileInfo(*diagnostics).isFile()) {
        file = diagnostics;
    } else if (tool_log && QFileInfo(*tool_log).isFile()) {
        file = tool_log;
    }
    if (file) {
        if (!desktop::open_path(*file)) {
            dialogs::warn(shell_.dialog_parent(), QStringLiteral("Could not open diagnostics"),
                          system_wording::could_not_open(QStringLiteral("backup diagnostic log")));
        }
        return;
    }
    // With no usable log file, the method falls back to the diagnostics folder, and then to an
    // information message.
    if (QFileInfo(diagnostics_dir()).isDir()) {
        if (!desktop::open_path(diagnostics_dir())) {
            dialogs::warn(shell_.dialog_parent(), QStringLiteral("Could not open diagnostics"),
                          system_wording::could_not_open(QStringLiteral("backup diagnostic log")));
        }
        return;
    }
    dialogs::inform(shell_.dialog_parent(), QStringLiteral("No diagnostics available"),
                    QStringLiteral("No backup diagnostic log is available for the most recent run."));
}

void BackupActions::launch_apple_devices_app() {
    // The information dialog appears only when the start_program service reports failure.
    if (system_wording::start_apple_devices_app(services_.start_program)) {
        return;
    }
    dialogs::inform(
        shell_.dialog_parent(), QStringLiteral("Apple Devices"),
        QStringLiteral("Apple Devices could not be opened automatically. Use Apple Devices Guide for "
                       "installation and manual backup steps."));
}

void BackupActions::launch_itunes_app() {
    // Because of the short-circuit, the itunes URL scheme is tried only when starting the program
    // fails.
    if (system_wording::start_itunes_program(services_.start_program) ||
        desktop::open_url(QUrl(QStringLiteral("itunes://")))) {
        return;
    }
    dialogs::inform(
        shell_.dialog_parent(), QStringLiteral("iTunes"),
        QStringLiteral("iTunes could not be opened automatically. Use iTunes Guide for installation and "
                       "manual backup steps."));
}

} // namespace qb
