/*
 * Runs "Reduce Backup Size" from the Export page's reduce button. reduce_selected_backup_size
 * checks that a full backup is selected and that nothing else is busy, gets a password and a
 * confirmation, and then _start_reduction hands the compaction service to a JobSlot worker. The
 * worker's status lines go to the status bar and to the load card's activity text. The done,
 * failed and canceled callbacks each report their outcome, and the finished callback releases the
 * load card. While the job runs, _set_load_card_busy keeps Reduce and Delete disabled, and the
 * conversation loader learns of it through holds_load_card.
 */
#include "ui/backup_reduction.h"

#include "common/cancel.h"
#include "common/fs.h"
#include "minimal_backup/storage.h"
#include "ui/backup_selection.h"
#include "ui/conversation_loading.h"
#include "ui/dialogs.h"
#include "ui/export_page.h"
#include "ui/main_window.h"
#include "ui/shell/services.h"
#include "ui/shell/shell.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <cmath>

namespace qb {
namespace {

// This text is both the button's label and the text the clicked button is compared against, so the
// confirmation counts only when this exact label comes back.
const QString CREATE_ARCHIVE = QStringLiteral("Create Verified Archive");

} // namespace

// AskThenStop marks this job as the user's own work; BackupSelection::_backup_in_use counts
// running slots of this kind when it refuses to delete a backup.
BackupReduction::BackupReduction(MainWindow& window, const BackupListServices& services)
    : QObject(&window), window_(window), shell_(window), services_(services), page_(*window.export_page),
      job_(QStringLiteral("reduceBackupJob"), JobSlot::OnClose::AskThenStop, this) {
    connect(page_.reduce_btn, &QPushButton::clicked, this, &BackupReduction::reduce_selected_backup_size);
}

// Non-finite input (NaN or infinity) becomes 0. For example, 64.5 rounds to 64 and 65.5 rounds to
// 66 before formatting.
QString BackupReduction::_format_elapsed_compact(double seconds) {
    // nearbyint rounds halves to the even neighbour in the default rounding mode; the whole number that
    // results is then shown like any duration of the compaction.
    return _format_elapsed(std::isfinite(seconds) ? std::nearbyint(seconds) : 0);
}

void BackupReduction::reduce_selected_backup_size() {
    if (!window_.session().backup()) {
        dialogs::inform(shell_.dialog_parent(), QStringLiteral("No backup selected"),
                        QStringLiteral("Choose a backup first."));
        return;
    }
    // The selection is copied, so the dialogs below cannot change which backup is reduced.
    const BackupInfo backup = *window_.session().backup();
    if (is_minimal_backup(backup.path)) {
        dialogs::inform(shell_.dialog_parent(), QStringLiteral("Already optimized"),
                        QStringLiteral("This backup has already been reduced for Quillbrook."));
        return;
    }
    // One job on the load card at a time: it shares the activity row and its Cancel.
    if (job_.running()) {
        // A second click while a reduction runs is ignored without any message.
        return;
    }
    if (window_.loading->load_busy()) {
        dialogs::inform(shell_.dialog_parent(), QStringLiteral("Conversation list in progress"),
                        QStringLiteral("Quillbrook is building the conversation list. Reduce Backup Size is "
                                       "available once it has finished or has been canceled."));
        return;
    }

    // An absent password (cancelled or left empty) or a declined confirmation ends the request
    // silently.
    const std::optional<QString> password = _reduction_password(backup);
    if (!password || !_confirm_reduction()) {
        return;
    }
    // The dialogs run event loops of their own; a reduction or a load started meanwhile wins.
    if (job_.running() || window_.loading->load_busy()) {
        return;
    }
    _start_reduction(backup.path, *password);
}

std::optional<QString> BackupReduction::_reduction_password(const BackupInfo& backup) {
    // An unencrypted backup needs no password, and the empty string is passed on to the
    // compaction.
    if (!backup.encrypted) {
        return QString();
    }
    // A password already typed on the Export page is reused without asking again.
    if (const QString typed = page_.password->text(); !typed.isEmpty()) {
        return typed;
    }
    const std::optional<QString> asked =
        dialogs::get_text(shell_.dialog_parent(), QStringLiteral("Encrypted Backup Password"),
                          QStringLiteral("Enter the existing local-backup password:"), QLineEdit::Password);
    // An empty answer is treated the same as Cancel.
    if (!asked || asked->isEmpty()) {
        return std::nullopt;
    }
    return asked;
}

bool BackupReduction::_confirm_reduction() {
    const dialogs::Message confirm{
        .icon = QMessageBox::Warning,
        .title = QStringLiteral("Reduce Backup Size"),
        .text =
            QStringLiteral("Create a separate verified Quillbrook archive containing Messages, attachments, "
                           "Contacts, and required metadata?"),
        .informative_text = QStringLiteral(
            "Safety mode in v0.9.9 always keeps the original backup unchanged. The smaller Quillbrook "
            "archive is created as an independent copy and validated before use."),
        .buttons = {{CREATE_ARCHIVE, QMessageBox::AcceptRole},
                    {QStringLiteral("Cancel"), QMessageBox::RejectRole}},
    };
    // Closing the box or pressing Cancel yields some other text, so both count as no.
    return dialogs::show_message(shell_.dialog_parent(), confirm).text == CREATE_ARCHIVE;
}

void BackupReduction::_start_reduction(const QString& source_path, const QString& password) {
    // The activity row and its Cancel button are shared with the conversation load, which is why
    // the request is refused while a load is busy.
    shell_.show_status(QStringLiteral("Reducing backup size..."));
    page_.load_activity_text->setText(QStringLiteral("Optimizing selected backup..."));
    page_.load_progress->show();
    page_.load_cancel_btn->setEnabled(true);
    page_.load_activity->show();
    _set_load_card_busy(true);

    job_.start(
        [source = source_path, password, compaction = services_.reduce](const Worker::StatusFn& status) {
            // Cancellation is checked before the compaction, at each of its status lines and after
            // it, so a Cancel takes effect at the next progress line.
            check_cancelled();
            CompactResult result = compaction(source, password, [&status](const QString& text) {
                check_cancelled();
                status(text);
            });
            try {
                check_cancelled();
            } catch (const OperationCancelled&) {
                // Cancelled once the copy was already finished: it goes too.
                remove_tree(result.path);
                throw;
            }
            // The result comes back inside a QVariant as a shared pointer; the Q_DECLARE_METATYPE
            // in the header makes this possible.
            return QVariant::fromValue(std::make_shared<const CompactResult>(std::move(result)));
        },
        QStringLiteral("reducing the backup size"),
        {.status =
             [this](const QString& text) {
                 shell_.show_status(text);
                 page_.load_activity_text->setText(text);
             },
         .done =
             [this](const QVariant& value) {
                 // A QVariant holding any other type gives a null pointer, and then nothing is
                 // selected or reported.
                 if (const auto result = value.value<std::shared_ptr<const CompactResult>>()) {
                     _reduce_backup_done(*result);
                 }
             },
         .failed = [this](const QString& text) { _reduce_backup_failed(text); },
         .canceled = [this] { _reduce_backup_canceled(); },
         .finished = [this] { _reduce_backup_finished(); }});
}

void BackupReduction::_reduce_backup_done(const CompactResult& result) {
    const QString elapsed = _format_elapsed_compact(result.elapsed_seconds);
    // The new copy is selected only if inspect_backup recognizes it; the success message is shown
    // in either case.
    if (const std::optional<BackupInfo> info = inspect_backup(result.path)) {
        window_.backups->_select_backup_info(*info);
        shell_.set_export_tab_ready(ExportTabHint::ChooseBackup);
    }
    shell_.show_status(QStringLiteral("Backup optimized successfully in %1.").arg(elapsed));
    dialogs::inform(
        shell_.dialog_parent(), QStringLiteral("Reduced Backup Created"),
        QStringLiteral("Reduced backup created successfully:\n%1\n\nElapsed: %2\n\nVerify that this "
                       "reduced backup opens correctly and that the conversations and attachments you "
                       "need are available before deleting the original full backup.")
            .arg(QDir::toNativeSeparators(result.path), elapsed));
}

void BackupReduction::_reduce_backup_canceled() {
    shell_.show_status(QStringLiteral("Archive creation canceled. The original backup was not changed."));
}

void BackupReduction::_reduce_backup_failed(const QString& text) {
    shell_.show_error(QStringLiteral("Could not reduce backup size"), text);
}

void BackupReduction::_set_load_card_busy(bool busy) {
    page_.reduce_btn->setEnabled(!busy);
    page_.delete_btn->setEnabled(!busy);
    // holds_load_card_ is set before refresh_load_button, so the loader sees the new state when it
    // recomputes its button.
    holds_load_card_ = busy;
    window_.loading->refresh_load_button();
}

void BackupReduction::_reduce_backup_finished() {
    _set_load_card_busy(false);
    page_.load_progress->hide();
    page_.load_activity->hide();
    // Cancel is left enabled for the next job that uses the row.
    page_.load_cancel_btn->setEnabled(true);
}

} // namespace qb
