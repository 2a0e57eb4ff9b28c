/*
 * Keeps the Export page's list of local iPhone backups and the session's selected backup in step.
 * refresh_backups scans on a JobSlot worker, and _backup_scan_done rebuilds the list while keeping
 * the entry that was current. backup_selected then copies the chosen entry into the session, the
 * detail labels and the password field, and starts a size measurement whose result is dropped if
 * the selection has changed since. browse_backup and the alternate panel's handlers add or pick
 * entries through _insert_backup_entry and _select_backup_info. delete_selected_backup refuses
 * while a user job is running, removes the folder, and drops every list row that has the same
 * identity.
 */
#include "ui/backup_selection.h"

#include "common/error.h"
#include "common/fs.h"
#include "common/text.h"
#include "direct_backup/runtime_folders.h"
#include "minimal_backup/storage.h"
#include "platform/platform.h"
#include "ui/alternate_backup_panel.h"
#include "ui/backup_dialogs.h"
#include "ui/backup_reduction.h"
#include "ui/conversation_loading.h"
#include "ui/core/backup_identity.h"
#include "ui/core/backup_texts.h"
#include "ui/core/loaded_dataset.h"
#include "ui/desktop.h"
#include "ui/dialogs.h"
#include "ui/export_page.h"
#include "ui/main_window.h"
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
#include <QTimer>
#include <algorithm>

namespace qb {
namespace {

// Appended to _selected_backup_prefix and followed by "calculating...", a size, or "unavailable".
const QString USAGE_PREFIX = QStringLiteral("  \u2022  Selected backup disk usage: ");
const QString SELECT_TO_CALCULATE =
    QStringLiteral("Selected backup disk usage: select a backup to calculate");
const QString NO_BACKUP_CONTEXT =
    QStringLiteral("No backup selected yet. Find an existing backup below, or create a new backup on Tab 2.");
const QString NOT_A_BACKUP = QStringLiteral("Not an iPhone backup");
const QString NOT_A_BACKUP_TEXT =
    QStringLiteral("Select the device backup folder containing Manifest.db and Manifest.plist.");

// An empty last_backup text becomes a placeholder in the alternate panel's status line.
QString date_or_unavailable(const BackupInfo& info) {
    return info.last_backup.isEmpty() ? QStringLiteral("date unavailable") : info.last_backup;
}

// An empty dated job folder is what a new backup leaves around its device folder; nothing else above
// a deleted backup (a backup root, the user's chosen save location) is ever removed.
void remove_empty_dated_parent(const QString& backup_path) {
    // Only the immediate parent of the device folder is examined, never any folder above it.
    const QFileInfo parent(QFileInfo(backup_path).absolutePath());
    // A symbolic link is skipped, and the folder's name alone must pass _is_qbk_job_folder.
    if (!parent.isDir() || parent.isSymLink() || !_is_qbk_job_folder(parent.fileName())) {
        return;
    }
    QDir dir(parent.absoluteFilePath());
    // Hidden and system entries count too, so a folder that holds only such files is kept.
    if (dir.isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        dir.rmdir(dir.absolutePath());
    }
}

} // namespace

BackupSelection::BackupSelection(MainWindow& window, const BackupListServices& services)
    : QObject(&window), window_(window), shell_(window), services_(services), page_(*window.export_page),
      scan_job_(QStringLiteral("backupScanJob"), JobSlot::OnClose::Leave, this),
      size_job_(QStringLiteral("backupSizeJob"), JobSlot::OnClose::Leave, this) {
    connect(page_.backup_list, &QListWidget::currentItemChanged, this, &BackupSelection::backup_selected);
    connect(page_.find_backups_btn, &QPushButton::clicked, this, &BackupSelection::refresh_backups);
    // When the toggle was closed, setChecked(true) already reaches refresh_backups through
    // _toggle_existing_backup; the second call then returns early if scan_job_ reports that it is
    // running.
    connect(page_.no_backup_find_btn, &QPushButton::clicked, this, [this] {
        page_.existing_toggle_btn->setChecked(true);
        refresh_backups();
    });
    connect(page_.browse_btn, &QPushButton::clicked, this, &BackupSelection::browse_backup);
    connect(page_.no_backup_browse_btn, &QPushButton::clicked, this, &BackupSelection::browse_backup);
    connect(page_.go_precheck_btn, &QPushButton::clicked, this,
            [this] { shell_.go_to_page(WorkflowPage::Precheck); });
    connect(page_.open_folder_btn, &QPushButton::clicked, this,
            &BackupSelection::open_selected_backup_folder);
    connect(page_.delete_btn, &QPushButton::clicked, this, &BackupSelection::delete_selected_backup);
    connect(page_.existing_toggle_btn, &QPushButton::toggled, this,
            &BackupSelection::_toggle_existing_backup);

    // The alternate button and panel may be absent, and then their handlers are not connected.
    if (window_.alternate_backup_btn) {
        connect(window_.alternate_backup_btn, &QPushButton::toggled, this,
                &BackupSelection::_toggle_alternate_backup);
    }
    if (AlternateBackupPanel* panel = window_.alternate_backup_panel) {
        connect(panel->find_btn, &QPushButton::clicked, this,
                &BackupSelection::alternate_find_existing_backups);
        connect(panel->browse_btn, &QPushButton::clicked, this, &BackupSelection::alternate_browse_backup);
        connect(panel->alt_continue_export_btn, &QPushButton::clicked, this,
                &BackupSelection::alternate_continue_export);
    }
}

// A null item yields a default BackupInfo.
BackupInfo BackupSelection::entry_backup(const QListWidgetItem* item) {
    return item ? item->data(Qt::UserRole).value<BackupInfo>() : BackupInfo{};
}

void BackupSelection::_insert_backup_entry(int row, const BackupInfo& info) {
    auto* item = new QListWidgetItem(_backup_list_text(info));
    // The whole BackupInfo is stored in Qt::UserRole, so entry_backup can recover it without
    // another scan.
    item->setData(Qt::UserRole, QVariant::fromValue(info));
    item->setToolTip(QDir::toNativeSeparators(info.path));
    page_.backup_list->insertItem(row, item);
}

void BackupSelection::_set_backup_count_labels(qint64 count) {
    const QString text = _backup_count_text(count);
    // Any of the three labels may be null, and a null label is skipped.
    for (QLabel* label :
         {window_.backup_count_label, window_.backup_page_count_label, page_.export_backup_count_label}) {
        if (label) {
            label->setText(text);
        }
    }
}

void BackupSelection::refresh_backups() {
    // A request made while a scan runs is dropped; the button also stays disabled until finished
    // enables it again.
    if (page_.backup_list == nullptr || scan_job_.running()) {
        return;
    }
    page_.find_backups_btn->setEnabled(false);
    page_.find_backups_btn->setText(QStringLiteral("Finding Backups..."));
    page_.scan_activity_text->setText(QStringLiteral("Scanning..."));
    page_.scan_activity->show();
    shell_.show_status(QStringLiteral("Searching this PC for existing local iPhone backups..."));

    scan_job_.start(
        [scan = services_.scan](const Worker::StatusFn& status) {
            // This runs on the worker: the scan service's status lines are forwarded, and its
            // vector comes back wrapped in a QVariant.
            return QVariant::fromValue(scan([&status](const QString& text) { status(text); }));
        },
        QStringLiteral("searching for local backups"),
        {.status =
             [this](const QString& text) {
                 // An empty status line falls back to a generic message.
                 shell_.show_status(text.isEmpty() ? QStringLiteral("Searching for local iPhone backups...")
                                                   : text);
             },
         .done = [this](const QVariant& result) { _backup_scan_done(result); },
         .failed =
             [this](const QString& text) {
                 shell_.show_status(
                     QStringLiteral("Backup search failed. Use Browse... to select a backup manually."));
                 shell_.show_error(QStringLiteral("Could not find backups"), text);
             },
         .finished =
             [this] {
                 page_.scan_activity->hide();
                 page_.find_backups_btn->setText(QStringLiteral("Find Existing Backups"));
                 page_.find_backups_btn->setEnabled(true);
             }});
}

void BackupSelection::_backup_scan_done(const QVariant& result) {
    std::vector<BackupInfo> found;
    // Entries whose folder no longer exists as a directory are dropped before counting.
    for (BackupInfo& info : result.value<std::vector<BackupInfo>>()) {
        if (QFileInfo(info.path).isDir()) {
            found.push_back(std::move(info));
        }
    }
    // count holds only the scan's own hits, taken before the kept current entry can be added, so
    // the labels and messages report just what the scan found.
    const auto count = static_cast<qint64>(found.size());

    // The entry that is current now, not when the scan started: the user may have picked another one
    // meanwhile. A backup the scan cannot see (browsed to outside the usual folders) stays listed, at
    // the top, while it is still a backup.
    std::optional<BackupInfo> current;
    if (const QListWidgetItem* item = page_.backup_list->currentItem()) {
        current = entry_backup(item);
    }
    // noted is the row to select again. It is the scan's entry with the current backup's identity,
    // or, if there is none, the current entry put first when inspect_backup still accepts it. For
    // example, with 3 hits and a current backup browsed from elsewhere, that backup is inserted at
    // 0 and noted becomes 0; the list then shows 4 rows while count stays 3.
    int noted = -1;
    if (current) {
        const QString identity = _backup_path_identity(current->path);
        // Matching goes by identity rather than by raw path text, and the loop stops at the first
        // match.
        for (std::size_t i = 0; i < found.size() && noted < 0; ++i) {
            if (_backup_path_identity(found[i].path) == identity) {
                noted = static_cast<int>(i);
            }
        }
        if (noted < 0 && inspect_backup(current->path)) {
            found.insert(found.begin(), *current);
            noted = 0;
        }
    }

    {
        // Rebuilt silently; the selection below then runs the selection rules once.
        const QSignalBlocker blocker(page_.backup_list);
        // Under the blocker, neither setCurrentRow(-1) nor clear emits currentItemChanged, so
        // backup_selected never sees the emptied list and never clears the session.
        page_.backup_list->setCurrentRow(-1);
        page_.backup_list->clear();
        for (std::size_t i = 0; i < found.size(); ++i) {
            _insert_backup_entry(static_cast<int>(i), found[i]);
        }
    }
    _set_backup_count_labels(count);

    if (!found.empty()) {
        // The flag stays set only around this setCurrentRow: backup_selected still updates the
        // session but skips set_export_tab_ready. Restoring the saved value, rather than writing
        // false, keeps any outer setting intact.
        const bool was_suppressed = window_._suppress_existing_selection;
        window_._suppress_existing_selection = true;
        // The rebuilt list has no current row, so this call always emits the selection signal.
        page_.backup_list->setCurrentRow(noted >= 0 ? noted : 0);
        window_._suppress_existing_selection = was_suppressed;
    }
    // There are three outcomes. Either the scan found backups, or it found none and nothing was
    // kept, or it found none but the earlier selection stays listed. With an empty list no
    // selection signal runs, so the session's backup is cleared here directly.
    if (count > 0) {
        shell_.show_status(QStringLiteral("Found %1 local iPhone backup%2.")
                               .arg(count)
                               .arg(count == 1 ? QString() : QStringLiteral("s")));
    } else if (found.empty()) {
        window_.session().set_backup(std::nullopt);
        page_.backup_detail->setText(
            QStringLiteral("No existing backups found. Create a new backup on the Backup "
                           "tab or browse to a backup folder manually."));
        shell_.show_status(
            QStringLiteral("No existing iPhone backups found. Create one here or browse to one manually."));
    } else {
        shell_.show_status(
            QStringLiteral("No other iPhone backups found. The backup you selected stays available."));
    }
}

void BackupSelection::backup_selected(QListWidgetItem* current, QListWidgetItem* /*previous*/) {
    // A cleared selection clears the session's backup and drops any loaded dataset, because that
    // dataset belonged to a backup that is no longer chosen.
    if (current == nullptr) {
        if (window_.session().dataset()) {
            window_.loading->_invalidate_loaded_dataset(QStringLiteral(
                "Backup selection cleared. Build Conversation List again after choosing a backup."));
        }
        window_.session().set_backup(std::nullopt);
        page_.backup_context_label->setText(QStringLiteral("No backup selected yet."));
        page_.ready_to_load_label->setText(QStringLiteral("Select a backup to continue."));
        page_.no_backup_actions->show();
        page_.no_backup_note->show();
        _reset_backup_size_label();
        return;
    }

    const BackupInfo info = entry_backup(current);
    // A dataset already loaded from the backup with this same identity is kept.
    if (window_.session().dataset() &&
        window_.session().dataset()->identity() != _backup_path_identity(info.path)) {
        window_.loading->_invalidate_loaded_dataset(QStringLiteral(
            "Backup changed. Previous loaded Messages were cleared to prevent mixing data between backups."));
    }
    window_.session().set_backup(info);
    // This is skipped while _backup_scan_done selects a row again, so a rescan does not mark the
    // Export tab.
    if (!window_._suppress_existing_selection) {
        shell_.set_export_tab_ready(ExportTabHint::ChooseBackup);
    }

    // The password typed for another backup never carries over; only the one entered for the backup
    // this application made last is filled in.
    page_.password->setEnabled(info.encrypted);
    QString password;
    // The session password is used only if load_last_backup names this same path; otherwise the
    // field stays empty.
    if (info.encrypted && !window_.session().backup_password().isEmpty()) {
        const std::optional<QString> last = load_last_backup();
        if (last && _same_path_text(*last, info.path)) {
            password = window_.session().backup_password();
        }
    }
    page_.password->setText(password);

    const QString summary = _backup_summary_line(info);
    const QString full_path = QDir::toNativeSeparators(info.path);
    for (QLabel* label : {page_.backup_detail, page_.backup_context_label}) {
        label->setText(summary);
        label->setToolTip(full_path);
    }
    page_.ready_to_load_label->setText(
        info.encrypted
            ? QStringLiteral(
                  "Backup selected \u2014 enter the encryption password, then click Build Conversation "
                  "List.")
            : QStringLiteral("Backup selected \u2014 click Build Conversation List to continue."));
    set_object_name_restyled(page_.ready_to_load_label, QStringLiteral("stateGood"));

    page_.no_backup_actions->hide();
    page_.no_backup_note->hide();
    // Every selection starts a new measurement, and the done handler drops any result whose
    // identity no longer matches the session's backup.
    _start_backup_size_calculation(info);
}

void BackupSelection::_reset_backup_size_label() {
    // A calculation still running was for the backup that is no longer selected: the reset label is
    // the newest word, so its result (or its failure) must not write over it.
    size_job_.invalidate();
    page_.selected_backup_size_label->setText(SELECT_TO_CALCULATE);
}

void BackupSelection::_start_backup_size_calculation(const BackupInfo& info) {
    const QString identity = _backup_path_identity(info.path);
    page_.selected_backup_size_label->setText(_selected_backup_prefix(info) + USAGE_PREFIX +
                                              QStringLiteral("calculating..."));

    size_job_.start(
        [measure = services_.measure_folder, path = info.path, identity](const Worker::StatusFn&) {
            const qint64 total = measure(path);
            return QVariant(QVariantList{identity, total});
        },
        QStringLiteral("measuring the selected backup"),
        {.done =
             [this](const QVariant& result) {
                 const QVariantList values = result.toList();
                 // A malformed result is dropped, and so is one for a backup that is no longer
                 // selected, for example after the user moved from backup A to backup B before A's
                 // measurement ended.
                 if (values.size() != 2 || !window_.session().backup() ||
                     values.at(0).toString() != _backup_identity(window_.session().backup())) {
                     return;
                 }
                 page_.selected_backup_size_label->setText(
                     _selected_backup_prefix(*window_.session().backup()) + USAGE_PREFIX +
                     format_gb(values.at(1).toLongLong()));
             },
         .failed =
             [this](const QString&) {
                 // With no backup selected, the bare text is shown without a prefix.
                 page_.selected_backup_size_label->setText(
                     window_.session().backup() ? _selected_backup_prefix(*window_.session().backup()) +
                                                      USAGE_PREFIX + QStringLiteral("unavailable")
                                                : QStringLiteral("Selected backup disk usage: unavailable"));
             }});
}

// Rows are matched by path text through _same_path_text, not by identity, and a backup that is not
// yet listed is inserted at the top; when the current row changes, backup_selected updates the
// session.
void BackupSelection::_select_backup_info(const BackupInfo& info) {
    QListWidget* list = page_.backup_list;
    for (int row = 0; row < list->count(); ++row) {
        if (_same_path_text(entry_backup(list->item(row)).path, info.path)) {
            list->setCurrentRow(row);
            return;
        }
    }
    _insert_backup_entry(0, info);
    list->setCurrentRow(0);
}

std::optional<BackupInfo> BackupSelection::_choose_backup_folder(const QString& title) {
    const std::optional<QString> folder =
        dialogs::choose_folder(shell_.dialog_parent(), title, platform::home_dir());
    if (!folder) {
        return std::nullopt;
    }
    // A chosen folder that inspect_backup rejects gets a warning and yields nothing, just like a
    // cancelled dialog.
    std::optional<BackupInfo> info = inspect_backup(*folder);
    if (!info) {
        dialogs::warn(shell_.dialog_parent(), NOT_A_BACKUP, NOT_A_BACKUP_TEXT);
    }
    return info;
}

void BackupSelection::_show_alternate_backup(const QString& prefix, const BackupInfo& info) {
    if (AlternateBackupPanel* panel = window_.alternate_backup_panel) {
        panel->alt_backup_status_label->setText(prefix + info.device_name + QStringLiteral(" \u2022 ") +
                                                date_or_unavailable(info));
        panel->alt_continue_export_btn->setEnabled(true);
    }
}

void BackupSelection::browse_backup() {
    const std::optional<BackupInfo> info =
        _choose_backup_folder(QStringLiteral("Select iPhone backup folder"));
    if (!info) {
        return;
    }
    // Always a new entry, so the folder the user just chose is the one that is current.
    _insert_backup_entry(0, *info);
    // A folder that is already listed gets a second row; delete_selected_backup later removes
    // every row with the deleted identity.
    page_.backup_list->setCurrentRow(0);
    shell_.set_export_tab_ready(ExportTabHint::ChooseBackup);
}

void BackupSelection::open_selected_backup_folder() {
    if (!window_.session().backup()) {
        dialogs::inform(shell_.dialog_parent(), QStringLiteral("No backup selected"),
                        QStringLiteral("Select a backup first, then choose Open Selected Backup Folder."));
        return;
    }
    const QString path = window_.session().backup()->path;
    // A folder that has vanished triggers a rescan, so the stale entry drops out of the list.
    if (!QFileInfo(path).isDir()) {
        dialogs::warn(
            shell_.dialog_parent(), QStringLiteral("Backup folder not found"),
            QStringLiteral("The selected backup folder no longer exists. Refresh the backup list and "
                           "choose another backup."));
        refresh_backups();
        return;
    }
    if (!desktop::open_path(path)) {
        dialogs::warn(shell_.dialog_parent(), QStringLiteral("Could not open folder"),
                      QStringLiteral("Windows could not open the selected backup folder."));
    }
}

bool BackupSelection::_backup_in_use() const {
    // The user's own work on the backup is what closing asks about first: loading, exporting, reducing.
    // A load waiting for the rules check starts by itself the moment the check ends.
    const QList<JobSlot*> jobs = window_.findChildren<JobSlot*>();
    return window_._direct_backup_running() || window_.loading->load_busy() ||
           std::any_of(jobs.begin(), jobs.end(), [](const JobSlot* job) {
               return job->on_close() == JobSlot::OnClose::AskThenStop && job->running();
           });
}

bool BackupSelection::_refuse_while_in_use() {
    if (!_backup_in_use()) {
        return false;
    }
    dialogs::warn(shell_.dialog_parent(), QStringLiteral("Backup is in use"),
                  QStringLiteral("Wait for the active backup, load, export, or archive operation to finish "
                                 "before deleting this backup."));
    return true;
}

void BackupSelection::delete_selected_backup() {
    if (!window_.session().backup()) {
        dialogs::inform(shell_.dialog_parent(), QStringLiteral("No backup selected"),
                        QStringLiteral("Select the backup you want to delete on Tab 3 first."));
        return;
    }
    if (_refuse_while_in_use()) {
        return;
    }
    const BackupInfo info = *window_.session().backup();
    const QDir folder(info.path);
    // Either index file together with Manifest.plist counts as a backup; otherwise nothing is
    // deleted.
    const bool has_index = QFileInfo(folder.filePath(QStringLiteral("Manifest.db"))).isFile() ||
                           QFileInfo(folder.filePath(QStringLiteral("Manifest.mbdb"))).isFile();
    if (!has_index || !QFileInfo(folder.filePath(QStringLiteral("Manifest.plist"))).isFile()) {
        dialogs::warn(
            shell_.dialog_parent(), QStringLiteral("Backup not available"),
            QStringLiteral("The selected backup folder is no longer available or is not a valid local "
                           "iPhone backup."));
        return;
    }
    // A size that cannot be measured, where _backup_folder_bytes throws, is shown as "Unknown",
    // and the deletion can still go ahead.
    QString size_text = QStringLiteral("Unknown");
    try {
        size_text = format_gb(_backup_folder_bytes(info.path));
    } catch (const std::exception&) {
    }

    DeleteBackupDialog dialog(info, size_text, shell_.dialog_parent());
    if (dialogs::exec_dialog(dialog) != QDialog::Accepted) {
        return;
    }
    // The dialog ran an event loop of its own: a rules check may have ended meanwhile and started the
    // load that was waiting for it, which now reads this backup.
    if (_refuse_while_in_use()) {
        return;
    }

    // Identities resolve links, which no longer works once the folder is gone: take them first.
    const QString deleted = _backup_path_identity(info.path);
    // One identity is kept per row, in row order, so the rows can still be matched after the
    // folder is gone.
    std::vector<QString> row_identities;
    for (int row = 0; row < page_.backup_list->count(); ++row) {
        row_identities.push_back(_backup_path_identity(entry_backup(page_.backup_list->item(row)).path));
    }

    // If remove_tree reports failure, the method returns before the list or the session is
    // touched.
    if (!remove_tree(info.path)) {
        dialogs::warn(
            shell_.dialog_parent(), QStringLiteral("Could not delete backup"),
            QStringLiteral("Some files of the backup could not be removed from %1. Close any program "
                           "that uses them and try again.")
                .arg(QDir::toNativeSeparators(info.path)));
        return;
    }
    remove_empty_dated_parent(info.path);

    // Only a dataset that was loaded from the deleted backup is dropped.
    if (window_.session().loaded_backup_identity() == deleted) {
        window_.loading->_invalidate_loaded_dataset(
            QStringLiteral("The selected backup was deleted. Choose another backup to continue."));
    }
    // Rows are walked backwards, so takeItem never shifts a row that has not been checked yet. For
    // example, rows [A, B, A] with A deleted lose row 2 and then row 0, leaving [B].
    for (int row = static_cast<int>(row_identities.size()) - 1; row >= 0; --row) {
        if (row_identities[static_cast<std::size_t>(row)] == deleted) {
            delete page_.backup_list->takeItem(row);
        }
    }
    // The labels show the list's size after removal until the queued rescan sets them again.
    _set_backup_count_labels(page_.backup_list->count());

    window_.session().set_backup(std::nullopt);
    page_.password->clear();
    page_.backup_context_label->setText(NO_BACKUP_CONTEXT);
    page_.ready_to_load_label->setText(QStringLiteral("Select a backup to continue."));
    _reset_backup_size_label();
    shell_.show_status(QStringLiteral("Local backup deleted from this PC."));

    // The rescan is queued to run 350 ms later instead of running now.
    QTimer::singleShot(350, this, [this] { refresh_backups(); });
    dialogs::inform(
        shell_.dialog_parent(), QStringLiteral("Backup deleted"),
        QStringLiteral("The selected local backup was permanently deleted from this PC. Nothing was "
                       "deleted from the iPhone."));
}

void BackupSelection::_toggle_existing_backup(bool open) {
    page_.existing_backup_panel->setVisible(open);
    page_.existing_toggle_btn->setText(open ? QStringLiteral("Choose Another Backup \u25be")
                                            : QStringLiteral("Choose Another Backup \u25b8"));
    // Opening the panel triggers a rescan; closing it leaves the list as it is.
    if (open) {
        refresh_backups();
    }
}

void BackupSelection::_toggle_alternate_backup(bool open) {
    if (window_.alternate_backup_panel) {
        window_.alternate_backup_panel->setVisible(open);
    }
    if (window_.alternate_backup_btn) {
        window_.alternate_backup_btn->setText(open ? QStringLiteral("Alternate Backup Method \u25be")
                                                   : QStringLiteral("Alternate Backup Method \u25b8"));
    }
}

void BackupSelection::alternate_find_existing_backups() {
    AlternateBackupPanel* panel = window_.alternate_backup_panel;
    // Unlike refresh_backups, this scan runs on the calling thread with an empty status callback,
    // and its errors are caught here.
    std::vector<BackupInfo> found;
    try {
        found = services_.scan({});
    } catch (const std::exception& error) {
        if (panel) {
            panel->alt_backup_status_label->setText(
                QStringLiteral("Backup scan failed. Use Browse for Backup."));
        }
        shell_.show_error(QStringLiteral("Could not find backups"), error_message(error));
        return;
    }
    // The count labels take the scan's count even though the list itself is not rebuilt.
    _set_backup_count_labels(static_cast<qint64>(found.size()));
    if (found.empty()) {
        if (panel) {
            panel->alt_backup_status_label->setText(
                QStringLiteral("No new Apple or Quillbrook backup detected yet."));
        }
        return;
    }
    // The scan's first entry is the one selected and shown.
    const BackupInfo& newest = found.front();
    _select_backup_info(newest);
    // The session's backup is set directly as well, in addition to whatever _select_backup_info's
    // row change sets through backup_selected.
    window_.session().set_backup(newest);
    shell_.set_export_tab_ready(ExportTabHint::ChooseBackup);
    _show_alternate_backup(QStringLiteral("Backup detected: "), newest);
}

void BackupSelection::alternate_browse_backup() {
    const std::optional<BackupInfo> info =
        _choose_backup_folder(QStringLiteral("Browse for existing iPhone backup"));
    if (!info) {
        return;
    }
    window_.session().set_backup(*info);
    _select_backup_info(*info);
    shell_.set_export_tab_ready(ExportTabHint::ChooseBackup);
    _show_alternate_backup(QStringLiteral("Backup selected: "), *info);
}

void BackupSelection::alternate_continue_export() {
    if (!window_.session().backup()) {
        dialogs::inform(shell_.dialog_parent(), QStringLiteral("Choose a backup first"),
                        QStringLiteral("Find or browse to an existing backup before continuing to Export."));
        return;
    }
    shell_.set_export_tab_ready(ExportTabHint::ChooseBackup);
    shell_.go_to_page(WorkflowPage::Export);
}

void BackupSelection::capture_existing_backup_password() {
    const std::optional<QString> password = ask_existing_backup_password(shell_.dialog_parent());
    if (!password) {
        return;
    }
    // The password is remembered together with the device id from _direct_state_udid.
    window_.session().remember_backup_password(*password, window_._direct_state_udid());
    if (window_.enter_password_btn) {
        window_.enter_password_btn->setText(QStringLiteral("Password Entered \u2713"));
    }
    if (window_.encryption_label) {
        window_.encryption_label->setText(QStringLiteral(
            "Encrypted local backups are enabled. Existing backup password entered for this session."));
    }
}

void BackupSelection::show_forgot_backup_password() {
    // The qb:: qualifier makes the call reach the free function rather than this member of the
    // same name.
    qb::show_forgot_backup_password(shell_.dialog_parent());
}

} // namespace qb
