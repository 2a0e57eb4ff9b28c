/*
 * Starts, follows and ends one conversation export at a time for the Export page's options panel.
 * export_current runs preflight, which stops at the first failed check: a job already running, a
 * loaded list that is not the selected backup's, options not applied or applied to another list or
 * conversation, ambiguous attachments without a choice, or an inverted range. refuse then explains
 * the refusal to the user. Otherwise request_for copies the applied plan and the loaded dataset
 * into an ExportRequest, and start_export hands it to the JobSlot. The slot's status, done,
 * failed, canceled and finished callbacks update the panel and the footer status. exporting_ is
 * set when an export starts and is cleared by end_export_activity, which each of the three outcome
 * handlers calls.
 */
#include "ui/export_task.h"

#include "common/text.h"
#include "exporter/export_job.h"
#include "exporter/load_conversations.h"
#include "platform/platform.h"
#include "ui/conversation_loading.h"
#include "ui/core/backup_identity.h"
#include "ui/core/loaded_dataset.h"
#include "ui/desktop.h"
#include "ui/dialogs.h"
#include "ui/export_options.h"
#include "ui/export_options_panel.h"
#include "ui/export_page.h"
#include "ui/main_window.h"
#include "ui/shell/services.h"
#include "ui/shell/shell.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

namespace qb {
namespace {

// The label the export button gets back when an export ends, after start_export changed it to
// "Exporting...".
const QString EXPORT_CONVERSATION = QStringLiteral("Export Conversation");

} // namespace

// The task is parented to the window, so Qt deletes it along with the window. The panel reference
// is taken from the export page, so the page's options panel must already exist when this runs.
// The job slot is created with the AskThenStop close policy.
ExportTask::ExportTask(MainWindow& window, const ExportServices& services, const JobProbes& probes)
    : QObject(&window), window_(window), shell_(window), services_(services), probes_(probes),
      panel_(*window.export_page->options_panel),
      job_(QStringLiteral("exportJob"), JobSlot::OnClose::AskThenStop, this) {
    connect(panel_.export_btn, &QPushButton::clicked, this, &ExportTask::export_current);
    connect(panel_.export_cancel_btn, &QPushButton::clicked, this, &ExportTask::cancel_export);
    connect(panel_.open_folder_btn, &QPushButton::clicked, this, &ExportTask::open_last_export_folder);
}

void ExportTask::_set_export_action_enabled(bool enabled) {
    // An enable request is ignored while exporting_ is set, so changing the options during a run
    // cannot turn the button back on; the outcome handlers clear exporting_ before they call here.
    panel_.export_btn->setEnabled(enabled && !exporting_);
}

void ExportTask::_set_export_action_text(const QString& text) {
    panel_.export_btn->setText(text);
}

// Returns at the first failing check with its refusal. On success refusal stays None, and dataset
// holds the loaded list that export_current passes on to request_for.
ExportTask::Preflight ExportTask::preflight(const Conversation& conversation) const {
    Preflight check;
    // One export at a time: a second one would share the activity line and the Cancel button with the
    // first, and neither could be told apart.
    if (exporting_ || job_.running()) {
        check.refusal = Refusal::AlreadyRunning;
        return check;
    }
    // The export reads the loaded list, and holds it until it ends: dropping the list meanwhile leaves
    // its Messages database, password and profile to the job.
    check.dataset = window_.session().dataset();
    // Refuses when no backup is selected, when no list is loaded, or when the list's identity
    // differs from the selected backup's, for example after the user picked another backup once
    // the list was built.
    if (!window_.session().backup() || !check.dataset ||
        check.dataset->identity() != _backup_identity(window_.session().backup())) {
        check.refusal = Refusal::ListOfAnotherBackup;
        return check;
    }
    const ExportOptions& options = *window_.export_options;
    // The dirty flag means the options were edited after the last Apply, so the applied plan no
    // longer matches what the page shows.
    if (options.export_options_dirty || !options.applied_export_plan) {
        check.refusal = Refusal::OptionsNotApplied;
        return check;
    }
    const ExportPlan& plan = *options.applied_export_plan;
    // The plan must have been applied to this same loaded list and to the conversation selected
    // now.
    if (plan.source_identity != check.dataset->identity() || plan.conversation_id != conversation.chat_id) {
        check.refusal = Refusal::PlanOfAnotherSelection;
        return check;
    }
    // Counts the ambiguous attachment keys that have no entry in plan.attachment_choices; for
    // example, 5 ambiguous keys of which 3 have a choice give unsettled = 2. The check is skipped
    // when attachments are excluded or there is no loading object.
    if (plan.include_attachments && window_.loading != nullptr) {
        const auto& ambiguities = window_.loading->attachment_ambiguities;
        for (auto it = ambiguities.cbegin(); it != ambiguities.cend(); ++it) {
            if (plan.attachment_choices.find(it.key()) == plan.attachment_choices.end()) {
                ++check.unsettled;
            }
        }
        if (check.unsettled > 0) {
            check.refusal = Refusal::AttachmentsUnsettled;
            return check;
        }
    }
    const FilterOptions& filters = plan.filter_options;
    // The time-of-day range is checked before the date range, so when both are inverted only the
    // time message is shown. A range with either bound unset is not checked.
    if (filters.time_from && filters.time_to && *filters.time_from > *filters.time_to) {
        check.refusal = Refusal::TimesInverted;
    } else if (plan.date_from && plan.date_to && *plan.date_from > *plan.date_to) {
        check.refusal = Refusal::DatesInverted;
    }
    return check;
}

// Shows the message that matches the refusal. For a list of another backup or a plan of another
// selection it also disables Export Conversation; the other refusals leave the button as it is.
void ExportTask::refuse(const Preflight& check) {
    QWidget* parent = shell_.dialog_parent();
    switch (check.refusal) {
    case Refusal::None:
        return;
    case Refusal::AlreadyRunning:
        dialogs::inform(parent, QStringLiteral("Export in progress"),
                        QStringLiteral("An export is already running. Wait for it to finish or cancel it "
                                       "before starting another."));
        return;
    case Refusal::ListOfAnotherBackup:
        dialogs::warn(
            parent, QStringLiteral("Rebuild Conversation List"),
            QStringLiteral("The selected backup changed after the conversation list was built. Build "
                           "Conversation List from the selected backup again before exporting."));
        _set_export_action_enabled(false);
        return;
    case Refusal::OptionsNotApplied:
        dialogs::inform(
            parent, QStringLiteral("Apply export options"),
            QStringLiteral("Export options have changed. Click Apply Options so the count, preview, "
                           "and final export all use the same selection."));
        return;
    case Refusal::PlanOfAnotherSelection:
        dialogs::warn(parent, QStringLiteral("Reapply export options"),
                      QStringLiteral("The active export plan no longer matches the selected backup or "
                                     "conversation. Click Apply Options again before exporting."));
        _set_export_action_enabled(false);
        return;
    case Refusal::AttachmentsUnsettled:
        remind_to_review(check.unsettled);
        return;
    case Refusal::TimesInverted:
        dialogs::warn(parent, QStringLiteral("Invalid time range"),
                      QStringLiteral("The From time must be on or before the To time."));
        return;
    case Refusal::DatesInverted:
        dialogs::warn(parent, QStringLiteral("Invalid date range"),
                      QStringLiteral("The From date must be on or before the To date."));
        return;
    }
}

void ExportTask::remind_to_review(qint64 unsettled) {
    dialogs::Message reminder;
    reminder.icon = QMessageBox::Information;
    reminder.title = QStringLiteral("Review attachment candidates");
    reminder.text =
        QStringLiteral("%1 ambiguous attachment match(es) still need a choice before final export.")
            .arg(count_text(unsettled));
    reminder.buttons = {{QStringLiteral("Review Attachment Candidates"), QMessageBox::AcceptRole},
                        {QStringLiteral("Cancel"), QMessageBox::RejectRole}};
    // The answer is matched by button text, so this string must stay identical to the one given in
    // reminder.buttons.
    if (dialogs::show_message(shell_.dialog_parent(), reminder).text ==
        QLatin1String("Review Attachment Candidates")) {
        window_.review_attachment_candidates();
    }
}

ExportRequest ExportTask::request_for(const ExportPlan& plan,
                                      const std::shared_ptr<const LoadedDataset>& dataset) const {
    // From here on only the plan counts. The backup and the password are the ones the list was loaded
    // with, whatever the page shows now.
    QString destination = plan.destination;
    // An empty plan destination falls back to the panel's destination field, with its separators
    // normalized and the text passed through platform::expand_user. An empty field means the
    // current directory ".".
    if (destination.isEmpty()) {
        const QString text = QDir::fromNativeSeparators(panel_.destination->text());
        destination = text.isEmpty() ? QStringLiteral(".") : platform::expand_user(text);
    }
    const BackupInfo& backup = dataset->backup();
    ExportRequest request;
    request.backup_path = backup.path;
    request.password = dataset->password();
    request.ios_version = backup.ios_version;
    request.backup = backup;
    request.sms_db_path = dataset->sms_db_path();
    // These two share ownership of the loaded list: they are the export's hold on it.
    request.contact_lookup = std::shared_ptr<const ContactLookup>(dataset, &dataset->data().contact_lookup);
    request.compatibility_profile =
        std::shared_ptr<const CompatibilityProfile>(dataset, &dataset->data().compatibility_profile);
    request.conversation_id = plan.conversation_id;
    request.conversation_title = plan.conversation_title;
    request.date_from = plan.date_from;
    request.date_to = plan.date_to;
    request.filter_options = plan.filter_options;
    // A plan without a format exports PDF.
    request.format = plan.format.isEmpty() ? EXPORT_FORMAT_PDF : plan.format;
    request.include_attachments = plan.include_attachments;
    request.attachment_package = plan.attachment_package;
    request.heic_pictures = plan.heic_pictures;
    request.message_relations = plan.message_relations;
    request.jsonl = plan.jsonl;
    request.destination = destination;
    request.attachment_choices = plan.attachment_choices;
    // The start time comes from the clock in services_ rather than being read here.
    request.started_at = services_.clock();
    return request;
}

void ExportTask::export_current() {
    ExportOptions* options = window_.export_options;
    // Without options or a selected conversation nothing happens and no message is shown.
    const Conversation* conversation = options != nullptr ? options->selected_conversation() : nullptr;
    if (conversation == nullptr) {
        return;
    }
    const Preflight check = preflight(*conversation);
    if (check.refusal != Refusal::None) {
        refuse(check);
        return;
    }
    // This is the applied plan that preflight has already matched to this conversation and
    // dataset.
    start_export(request_for(*options->applied_export_plan, check.dataset));
}

void ExportTask::start_export(const ExportRequest& request) {
    // exporting_ is set before the job starts, so a second click during startup is refused as
    // AlreadyRunning.
    exporting_ = true;
    _set_export_action_text(QStringLiteral("Exporting..."));
    panel_.export_btn->setEnabled(false);
    const QString starting = QStringLiteral("Exporting conversation...");
    panel_.export_activity_text->setText(starting);
    shell_.show_status(starting);
    panel_.export_cancel_btn->setEnabled(true);
    panel_.export_progress->show();
    panel_.export_activity->show();
    // repaint draws the new button text and activity line at once instead of waiting for the next
    // pass of the event loop.
    panel_.repaint();
    // The worker lambda captures the request, the probe and the print service by value and does
    // not capture this. Only the callbacks below capture this; they update the panel and the
    // status line.
    job_.start(
        [request, probe = probes_.export_, print = services_.print_pdf](const Worker::StatusFn& status) {
            const StatusCallback report = [&status, &probe](const QString& text) {
                status(text);
                if (probe) {
                    probe(text);
                }
            };
            ExportRequest job = request;
            // PDF printing goes through the print service with the same report function, so its
            // progress reaches the status line and the probe.
            job.print_pdf = [&print, &report](const QString& html, const QString& pdf) {
                print(html, pdf, report);
            };
            // export_done reads this QVariant back as a string, the path of the finished export
            // folder.
            return QVariant(run_export_job(job, report));
        },
        QStringLiteral("exporting a conversation"),
        {.status = [this](const QString& text) { _export_status_changed(text); },
         .done = [this](const QVariant& result) { export_done(result); },
         .failed = [this](const QString& text) { export_failed(text); },
         .canceled = [this] { export_canceled(); },
         .finished = [this] { _export_worker_finished(); }});
}

void ExportTask::_export_status_changed(const QString& text) {
    shell_.show_status(text);
    panel_.export_activity_text->setText(text);
    // The check matches the start of the job's status text. Cancel stays disabled from here on,
    // until _export_worker_finished enables it again.
    if (text.startsWith(QLatin1String("Publishing verified export"))) {
        // Publishing is one rename; stopping halfway is not possible.
        panel_.export_cancel_btn->setEnabled(false);
    }
}

// Does nothing when no job is running. The button is disabled so a second click cannot cancel
// twice; export_canceled and _export_worker_finished enable it again.
void ExportTask::cancel_export() {
    if (!job_.running()) {
        return;
    }
    shell_.show_status(QStringLiteral("Canceling export..."));
    panel_.export_activity_text->setText(QStringLiteral("Canceling safely..."));
    panel_.export_cancel_btn->setEnabled(false);
    job_.cancel();
}

// Clears exporting_ first, so the _set_export_action_enabled call that follows in each outcome
// handler can take effect.
void ExportTask::end_export_activity() {
    exporting_ = false;
    panel_.export_progress->hide();
    panel_.export_activity->hide();
    _set_export_action_text(EXPORT_CONVERSATION);
}

void ExportTask::export_done(const QVariant& result) {
    const QString folder = result.toString();
    end_export_activity();
    // Enabled even when the options changed meanwhile: the start checks refuse a stale plan.
    const ExportOptions* options = window_.export_options;
    _set_export_action_enabled(options != nullptr && options->selected_conversation() != nullptr);
    shell_.show_status(QStringLiteral("Export complete: %1").arg(QDir::toNativeSeparators(folder)));
    last_export_path = folder;
    panel_.result_row->show();
    // The folder opens at once; last_export_path keeps it for Open Folder.
    desktop::open_path(folder);
}

void ExportTask::export_failed(const QString& text) {
    end_export_activity();
    const ExportOptions* options = window_.export_options;
    // After a failure, the button is enabled only when a plan is applied, a conversation is
    // selected and the options are unchanged since Apply.
    _set_export_action_enabled(options != nullptr && options->applied_export_plan &&
                               options->selected_conversation() != nullptr && !options->export_options_dirty);
    shell_.show_status(QStringLiteral("Export failed."));
    shell_.show_error(QStringLiteral("Export failed"), text);
}

void ExportTask::export_canceled() {
    end_export_activity();
    // Cancel is enabled again here because cancel_export disabled it when the cancel was
    // requested.
    panel_.export_cancel_btn->setEnabled(true);
    const ExportOptions* options = window_.export_options;
    _set_export_action_enabled(options != nullptr && options->applied_export_plan &&
                               options->selected_conversation() != nullptr && !options->export_options_dirty);
    shell_.show_status(QStringLiteral("Export canceled. No completed export was published."));
}

void ExportTask::_export_worker_finished() {
    panel_.export_cancel_btn->setEnabled(true);
}

void ExportTask::open_last_export_folder() {
    // Checks that the saved folder still exists as a directory, since it may have been moved or
    // deleted after the export.
    if (!last_export_path || !QFileInfo(*last_export_path).isDir()) {
        dialogs::inform(
            shell_.dialog_parent(), QStringLiteral("Export folder not found"),
            QStringLiteral("The last export folder is no longer available at its saved location."));
        return;
    }
    desktop::open_path(*last_export_path);
}

} // namespace qb
