#pragma once

#include "backup/discovery.h"
#include "minimal_backup/compaction.h"
#include "ui/core/job_slot.h"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

namespace qb {

struct BackupListServices;
class ExportPage;
class MainWindow;
class Shell;

// "Reduce Backup Size": builds a separate, verified minimal copy of the selected backup beside it (the
// source is only read) on a worker thread, with its progress and "Cancel" in the Export page's activity
// row, and selects the copy when it is done. A cancelled reduction never leaves a new backup behind.
class BackupReduction : public QObject {
    Q_OBJECT
public:
    BackupReduction(MainWindow& window, const BackupListServices& services);

    // The checks, the password, the confirmation, then the job; does nothing while one runs.
    void reduce_selected_backup_size();
    void _reduce_backup_done(const CompactResult& result);
    void _reduce_backup_canceled();
    void _reduce_backup_failed(const QString& text);
    // Whatever the outcome, once the job has ended and its slot is clear.
    void _reduce_backup_finished();
    // Whether a reduction runs, and asking it to stop.
    bool running() const { return job_.running(); }
    void cancel() { job_.cancel(); }
    // While the reduction runs, the load card's buttons (Build Conversation List, Reduce Backup Size,
    // Delete Selected Backup) wait for it.
    void _set_load_card_busy(bool busy);
    bool holds_load_card() const { return holds_load_card_; }

    // "5s", "1m 05s", "1h 02m 05s": the nearest whole second (halves to the even one), never below 0.
    static QString _format_elapsed_compact(double seconds);

private:
    bool holds_load_card_ = false;
    // The password the copy is made with: empty for an unencrypted backup, the Export page's field, or
    // asked for; absent when the user gave none.
    std::optional<QString> _reduction_password(const BackupInfo& backup);
    bool _confirm_reduction();
    void _start_reduction(const QString& source_path, const QString& password);

    MainWindow& window_;
    Shell& shell_;
    const BackupListServices& services_;
    ExportPage& page_;
    JobSlot job_;
};

} // namespace qb

Q_DECLARE_METATYPE(std::shared_ptr<const qb::CompactResult>)
