#pragma once

#include "backup/discovery.h"
#include "ui/core/job_slot.h"

#include <QObject>
#include <QString>
#include <optional>
#include <vector>

class QListWidgetItem;

namespace qb {

struct BackupListServices;
class ExportPage;
class MainWindow;
class Shell;

// Which local backup the Export page works on: the backup list with its background scan, the
// selection rules, the disk usage of the selected backup, browsing to a folder, opening it, deleting
// it, the Backup page's panel for backups made with Apple's software, and the two dialogs about the
// existing local-backup password. The selected backup and the job slots live on the window, which
// the other pages share; what only this feature needs lives here.
class BackupSelection : public QObject {
    Q_OBJECT
public:
    // Connects the Export page's and the Backup page's widgets; both must be built already.
    BackupSelection(MainWindow& window, const BackupListServices& services);

    // Background scan; the list is rebuilt and the entry that is current when it ends is selected again
    // (kept in the list when the scan did not find it).
    void refresh_backups();
    // The list's current entry changed.
    void backup_selected(QListWidgetItem* current, QListWidgetItem* previous);
    // Makes the entry for that folder current, adding one at the top when there is none.
    void _select_backup_info(const BackupInfo& info);
    void _start_backup_size_calculation(const BackupInfo& info);
    // Back to "select a backup to calculate"; a calculation still running may no longer write.
    void _reset_backup_size_label();
    void browse_backup();
    void open_selected_backup_folder();
    void delete_selected_backup();
    void _set_backup_count_labels(qint64 count);
    void _toggle_existing_backup(bool open);
    void _toggle_alternate_backup(bool open);
    void alternate_find_existing_backups();
    void alternate_browse_backup();
    void alternate_continue_export();
    void capture_existing_backup_password();
    void show_forgot_backup_password();

    // The record an entry of the backup list carries.
    static BackupInfo entry_backup(const QListWidgetItem* item);

private:
    void _backup_scan_done(const QVariant& result);
    void _insert_backup_entry(int row, const BackupInfo& info);
    // The folder dialog with that title: the backup chosen, or nothing (cancelled, or not a backup,
    // which is reported).
    std::optional<BackupInfo> _choose_backup_folder(const QString& title);
    // The alternate panel's status line for a backup found or chosen there.
    void _show_alternate_backup(const QString& prefix, const BackupInfo& info);
    bool _backup_in_use() const;
    // Warns and returns true while the backup may be in use.
    bool _refuse_while_in_use();

    MainWindow& window_;
    Shell& shell_;
    const BackupListServices& services_;
    ExportPage& page_;
    JobSlot scan_job_;
    // Only the newest size calculation may write the disk-usage line; earlier ones are not cancelled
    // and end on their own, stale.
    JobSlot size_job_;
};

} // namespace qb
