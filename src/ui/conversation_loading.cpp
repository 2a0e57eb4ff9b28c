/*
 * Runs the Export page's load card. A load waits for the once-per-visit rules check. A background
 * job then builds a LoadedDataset from the chosen backup, and its result is installed in the
 * session only if it still matches the current backup. The searchable conversation list is then
 * filled from it, and selecting an item rebuilds the attachment ambiguity maps and the summary
 * from the data set's cached index. `_pending_load_after_rules` links the rules job to the load,
 * and the window's `_rules_check_completed_this_visit` lets later loads skip the check. Every
 * ending of a load (done, failed, canceled, stale) goes through `_restore_load_card`, and
 * `_load_worker_finished` re-enables Cancel.
 */
#include "ui/conversation_loading.h"

#include "common/cancel.h"
#include "common/error.h"
#include "common/text.h"
#include "compat/rules_manifest.h"
#include "ui/app_info.h"
#include "ui/backup_reduction.h"
#include "ui/core/backup_identity.h"
#include "ui/core/backup_session.h"
#include "ui/core/backup_texts.h"
#include "ui/core/loaded_dataset.h"
#include "ui/export_page.h"
#include "ui/main_window.h"
#include "ui/shell/services.h"
#include "ui/shell/shell.h"
#include "ui/state_label.h"
#include "ui/workflow_tab_bar.h"
#include "workspace/workspace.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

namespace qb {
namespace {

// Idle label of the load button, put back by `_restore_load_card` and by a rules check that ends
// with no backup left.
const QString BUILD_LIST = QStringLiteral("Build Conversation List");
// Button label while a load is pending on the rules check.
const QString WAITING_FOR_RULES = QStringLiteral("Waiting for QBK Export Rules...");
// Shown by `load_stale` instead of any result or failure of an overtaken load.
const QString STALE_LOAD =
    QStringLiteral("A newer backup selection replaced this load. No stale Messages were used.");

// The active rules as the page names them. A broken built-in manifest is reported by the load that
// needs it; the labels fall back to the first version.
RulesInfo rules_info() {
    // When `current_rules_info` throws, the labels show rules version 1 from source "built-in";
    // the load itself meets the error later.
    try {
        return current_rules_info();
    } catch (const std::exception&) {
        return RulesInfo{1, QString(), QStringLiteral("built-in")};
    }
}

// Only the exact source "built-in" reads as built-in; every other value, an empty one included,
// reads as a verified signed download.
QString source_text(const QString& source) {
    return source == QLatin1String("built-in") ? QStringLiteral("built-in")
                                               : QStringLiteral("verified signed download");
}

// Year-month-day of the moment, or an empty string when there is none; callers test for empty to
// leave the day out.
QString day_text(const std::optional<QDateTime>& moment) {
    return moment ? moment->toString(QStringLiteral("yyyy-MM-dd")) : QString();
}

} // namespace

// The two job slots differ only in their close policy and object name; both are parented to this
// object, which is itself parented to the window.
ConversationLoading::ConversationLoading(MainWindow& window, const ExportServices& services,
                                         const JobProbes& probes)
    : QObject(&window), window_(window), shell_(window), services_(services), probes_(probes),
      page_(*window.export_page), rules_job_(QStringLiteral("rulesCheckJob"), JobSlot::OnClose::Leave, this),
      load_job_(QStringLiteral("conversationListJob"), JobSlot::OnClose::AskThenStop, this) {
    // Until a check runs, the rules label says "Not checked yet" but names the version already
    // usable.
    const RulesInfo info = rules_info();
    page_.rules_status_label->setText(QStringLiteral("QBK Export Rules: Not checked yet - %1 rules v%2 ready")
                                          .arg(info.source, QString::number(info.rules_version)));
    page_.compat_label->setText(_current_rules_short_text());

    connect(page_.load_btn, &QPushButton::clicked, this, &ConversationLoading::load_messages);
    // A changed backup only re-evaluates the button here; dropping the old list is done through
    // `_invalidate_loaded_dataset`.
    connect(&window.session(), &BackupSession::backup_changed, this,
            &ConversationLoading::refresh_load_button);
    connect(page_.load_cancel_btn, &QPushButton::clicked, this,
            &ConversationLoading::cancel_build_conversation_list);
    // Every edit of the search field refilters the whole list from the data set.
    connect(page_.search, &QLineEdit::textChanged, this, &ConversationLoading::filter_conversations);
    // A null current item, as after clearing or a search that leaves nothing selected, is handled
    // by `conversation_selected` as no selection.
    connect(page_.conversation_list, &QListWidget::currentItemChanged, this,
            &ConversationLoading::conversation_selected);
}

QString ConversationLoading::_current_rules_short_text() const {
    return QStringLiteral("QBK Export Rules: v%1 current").arg(rules_info().rules_version);
}

QString ConversationLoading::_rules_fallback_text(const QString& prefix) const {
    const RulesInfo info = rules_info();
    if (info.source == QLatin1String("built-in")) {
        return QStringLiteral("QBK Export Rules: %1 - using built-in rules v%2")
            .arg(prefix, QString::number(info.rules_version));
    }
    return QStringLiteral("QBK Export Rules: %1 - using verified rules v%2 from a signed download")
        .arg(prefix, QString::number(info.rules_version));
}

// Writes the rules status. The compat label mirrors it only while no conversations are loaded, so
// the profile line written by `loaded` is kept once a non-empty list is on the page.
void ConversationLoading::_set_rules_status(const QString& text, const QString& state) {
    set_state_label(page_.rules_status_label, text, state);
    // Counts as empty both with no data set and with a data set of zero conversations.
    const bool no_conversations =
        !window_.session().dataset() || window_.session().dataset()->data().conversations.empty();
    if (no_conversations) {
        set_state_label(page_.compat_label, _current_rules_short_text(), state);
    }
}

void ConversationLoading::_show_load_activity(const QString& text, bool progress) {
    page_.load_activity_text->setText(text);
    page_.load_progress->setVisible(progress);
    page_.load_activity->show();
}

void ConversationLoading::refresh_load_button() {
    const bool reducing = window_.backup_reduction != nullptr && window_.backup_reduction->holds_load_card();
    // Uses `busy()`, where `load_busy` uses `running()`, so the button can stay off for a load
    // that has stopped but whose slot is not yet free.
    page_.load_btn->setEnabled(window_.session().backup().has_value() && !load_job_.busy() &&
                               !_pending_load_after_rules && !reducing);
}

// Returns the card to idle and re-enables Cancel, which a cancel request disables; every ending of
// a load calls it.
void ConversationLoading::_restore_load_card() {
    page_.load_btn->setText(BUILD_LIST);
    refresh_load_button();
    page_.load_progress->hide();
    page_.load_activity->hide();
    page_.load_cancel_btn->setEnabled(true);
}

// True also while only waiting for the rules check, with no load job started yet.
bool ConversationLoading::load_busy() const {
    return load_job_.running() || _pending_load_after_rules;
}

// With `then_load`, the pending flag is set before looking at the rules job, so the button is
// disabled even when a check is already running.
void ConversationLoading::check_ios_rules(bool then_load) {
    if (then_load) {
        _pending_load_after_rules = true;
        refresh_load_button();
        page_.load_btn->setText(WAITING_FOR_RULES);
        _show_load_activity(QStringLiteral("Checking QBK Export Rules..."), true);
    }
    // No second check is started; `_rules_check_finished` of the running one sees the pending flag
    // and starts the load.
    if (rules_job_.running()) {
        return; // the running check resumes the load
    }
    _set_rules_status(
        QStringLiteral("QBK Export Rules: Checking... Rules v%1 remain available while this check runs.")
            .arg(rules_info().rules_version),
        QStringLiteral("advisory"));
    shell_.show_status(QStringLiteral("Checking for QBK Export Rules updates..."));
    page_.rules_progress->show();

    // The worker calls the rules-check service with the app's VERSION and hands the result back as
    // a QVariant. The finished handler hides the progress and resumes any pending load.
    rules_job_.start(
        [check = services_.rules_check](const Worker::StatusFn&) {
            return QVariant::fromValue(check(VERSION));
        },
        QStringLiteral("checking for QBK Export Rules updates"),
        {.done = [this](const QVariant& result) { _rules_check_done(result.value<RulesUpdateResult>()); },
         .failed = [this](const QString& text) { _rules_check_failed(text); },
         .finished = [this] { _rules_check_finished(); }});
}

// Reads `rules_info` after the check, so an "updated" result reports the newly installed version
// number rather than the one before.
void ConversationLoading::_rules_check_done(const RulesUpdateResult& result) {
    const RulesInfo info = rules_info();
    const int version = info.rules_version;
    if (result.status == QLatin1String("updated")) {
        _set_rules_status(QStringLiteral("QBK Export Rules: v%1 updated and signature verified").arg(version),
                          QStringLiteral("good"));
        shell_.show_status(QStringLiteral("QBK Export Rules v%1 verified and installed.").arg(version));
    } else if (result.status == QLatin1String("app_update_required")) {
        // Without a known minimum app version, the text says "a newer version".
        const QString min_app = result.min_app_version.value_or(QStringLiteral("a newer version"));
        _set_rules_status(QStringLiteral("QBK Export Rules: v%1 remain active. Newer export rules require "
                                         "Quillbrook %2 or newer.")
                              .arg(QString::number(version), min_app),
                          QStringLiteral("advisory"));
        shell_.show_status(QStringLiteral("A newer Quillbrook version is required for the latest QBK Export "
                                          "Rules; current rules remain active."));
    } else if (result.status == QLatin1String("unavailable")) {
        const QString text = _rules_fallback_text(QStringLiteral("Online update not published"));
        _set_rules_status(text, QStringLiteral("advisory"));
        shell_.show_status(text);
    } else {
        _set_rules_status(QStringLiteral("QBK Export Rules: v%1 current (%2)")
                              .arg(QString::number(version), source_text(info.source)),
                          QStringLiteral("good"));
        shell_.show_status(QStringLiteral("QBK Export Rules: v%1 current").arg(version));
    }
}

// The failure text is ignored. The status uses the default prefix "Online check unavailable" and
// names the active rules.
void ConversationLoading::_rules_check_failed(const QString& /*text*/) {
    // Without a network the active rules stay in force; the load goes on with them.
    const QString text = _rules_fallback_text();
    _set_rules_status(text, QStringLiteral("advisory"));
    shell_.show_status(text);
}

// Clears the progress and marks the visit checked before looking at the pending flag, so a later
// load goes straight to `_load_messages_with_active_rules`.
void ConversationLoading::_rules_check_finished() {
    page_.rules_progress->hide();
    window_._rules_check_completed_this_visit = true;
    if (!_pending_load_after_rules) {
        return;
    }
    // The flag is cleared before the deferred start so that `refresh_load_button` and the guards
    // see no pending load.
    _pending_load_after_rules = false;
    if (window_.session().backup()) {
        // Starts from the event loop, not inside this job callback; the load re-checks its own
        // guards when it runs.
        QTimer::singleShot(0, this, [this] { _load_messages_with_active_rules(); });
    } else {
        // The backup went away while waiting: the card is put back by hand, with the label set
        // before the button is re-evaluated.
        page_.load_btn->setText(BUILD_LIST);
        refresh_load_button();
        page_.load_activity->hide();
    }
}

// Decides in three steps: ignore the request when blocked, wait for a running check, or run the
// visit's first check with a load to follow. Only when the check is done does the load start
// directly.
void ConversationLoading::load_messages() {
    // A backup reduction holds the load card (its activity row and Cancel) until it ends.
    if (!window_.session().backup() || load_job_.running() || window_.backup_reduction->running()) {
        return;
    }
    // The running check was not started for a load; setting the flag makes its finish handler
    // start one.
    if (rules_job_.running()) {
        _pending_load_after_rules = true;
        refresh_load_button();
        page_.load_btn->setText(WAITING_FOR_RULES);
        _show_load_activity(QStringLiteral("Finishing QBK Export Rules check..."), true);
        shell_.show_status(
            QStringLiteral("Finishing the QBK Export Rules check before building the conversation list..."));
        return;
    }
    if (!window_._rules_check_completed_this_visit) {
        check_ios_rules(true);
        return;
    }
    _load_messages_with_active_rules();
}

void ConversationLoading::_load_messages_with_active_rules() {
    // One load at a time: a second one would share nothing with the first but the pending workspace.
    if (!window_.session().backup() || load_job_.running() || window_.backup_reduction->running()) {
        return;
    }
    // Copied so that the worker lambda owns its own backup description.
    const BackupInfo backup = *window_.session().backup();
    std::optional<QString> password;
    // A password is passed only for an encrypted backup with a non-empty field; otherwise the load
    // gets none.
    if (backup.encrypted && !page_.password->text().isEmpty()) {
        password = page_.password->text();
    }

    page_.load_btn->setText(QStringLiteral("Building Conversation List..."));
    page_.load_cancel_btn->setEnabled(true);
    _show_load_activity(QStringLiteral("Opening backup..."), true);
    shell_.show_status(QStringLiteral("Opening backup..."));
    // Forces the new texts onto the screen before the job starts.
    page_.load_card->repaint();

    // The job makes its own workspace and hands it to the data set it builds; a failed, canceled or
    // overtaken load takes the folder with it.
    load_job_.start(
        [backup, password, probe = probes_.load](const Worker::StatusFn& status) {
            // A cancel that arrives before the worker gets going ends the job here, before any
            // opening work.
            check_cancelled();
            // Each progress text goes to the test probe, when one is set, then to the worker's
            // status channel.
            const StatusCallback report = [&status, &probe](const QString& text) {
                if (probe) {
                    probe(text);
                }
                status(text);
            };
            // The workspace is created on the worker's side and handed to the data set, which
            // keeps it for as long as the data set lives.
            return QVariant::fromValue(LoadedDataset::load(
                backup, password, JobWorkspace(QStringLiteral("conversation-list")), report));
        },
        QStringLiteral("building the conversation list"),
        {.status =
             [this](const QString& text) {
                 // Progress appears both in the window status line and in the card's activity
                 // text.
                 shell_.show_status(text);
                 page_.load_activity_text->setText(text);
             },
         .done =
             [this](const QVariant& result) { loaded(result.value<std::shared_ptr<const LoadedDataset>>()); },
         .failed = [this](const QString& text) { load_failed(text); },
         .canceled = [this] { load_canceled(); },
         .stale = [this] { load_stale(); },
         .finished = [this] { _load_worker_finished(); }});
    // After `start`, the slot is busy, so this disables the button for the load's duration.
    refresh_load_button();
}

// Installs the data set only if it was built from the backup selected now. A null result changes
// nothing.
void ConversationLoading::loaded(const std::shared_ptr<const LoadedDataset>& data) {
    if (!data) {
        return;
    }
    // The backup can change while the job runs; a data set from another identity is treated as
    // stale and dropped.
    if (data->identity() != _backup_identity(window_.session().backup())) {
        // Its connection and workspace go with the last reference, at the end of this call.
        load_stale();
        return;
    }

    // The list it replaces goes now, or when the last job that reads it ends.
    window_.session().set_dataset(data);

    // Restored after `set_dataset`, so the button's rule sees the new session state.
    _restore_load_card();

    const CompatibilityProfile& profile = data->data().compatibility_profile;
    const qint64 indexed = data->data().contact_info.identifiers_indexed;
    // The contacts part reads "N identifiers indexed" only when at least one identifier was
    // indexed.
    const QString contacts =
        indexed > 0 ? QStringLiteral(" \u2022 Contacts: %1 identifiers indexed").arg(count_text(indexed))
                    : QStringLiteral(" \u2022 Contacts: names unavailable");
    set_state_label(page_.compat_label,
                    QStringLiteral("QBK Export Rules: v%1 current \u2022 iOS %2 \u2022 %3 note(s)%4")
                        .arg(QString::number(profile.rules_version), profile.ios_version,
                             QString::number(profile.warnings.size()), contacts),
                    QString());
    // With zero conversations, this call also overwrites the compat line just written, with the
    // short rules text.
    _set_rules_status(QStringLiteral("QBK Export Rules: v%1 current (%2)")
                          .arg(QString::number(profile.rules_version), source_text(profile.rules_source)),
                      QStringLiteral("good"));

    // Refilters with the current search text, so a search typed before the load applies to the new
    // list.
    filter_conversations(page_.search->text());
    if (window_.session().backup()) {
        page_.backup_context_label->setText(_backup_summary_line(*window_.session().backup()));
    }
    // The tab is marked ready before the page switch, so it is enabled when navigation happens.
    shell_.set_export_tab_ready(ExportTabHint::ListReady);
    shell_.go_to_page(WorkflowPage::Export);
    shell_.show_status(
        QStringLiteral("Loaded %1 conversations from a verified Messages database (%2 messages).")
            .arg(count_text(static_cast<qint64>(data->data().conversations.size())),
                 count_text(data->data().validation.message_count)));
}

// Only the card is reset; nothing of the overtaken data set or its failure reaches the page.
void ConversationLoading::load_stale() {
    // Overtaken by another selection: nothing of it may reach the page, not even a failure, which is no
    // news to the user.
    _restore_load_card();
    shell_.show_status(STALE_LOAD);
}

void ConversationLoading::load_failed(const QString& text) {
    _restore_load_card();
    shell_.show_status(QStringLiteral("Could not open backup."));
    shell_.show_error(QStringLiteral("Could not open backup"), text);
}

void ConversationLoading::load_canceled() {
    // Invalidated first, so a result that still arrives from this job counts as stale.
    load_job_.invalidate();
    _restore_load_card();
    shell_.show_status(QStringLiteral("Conversation-list build canceled. You can safely try again."));
}

// Re-enables the Cancel button that a cancel request disabled, and re-evaluates the load button
// now that the slot may be free.
void ConversationLoading::_load_worker_finished() {
    page_.load_cancel_btn->setEnabled(true);
    refresh_load_button();
}

// Cancels the first of three things that holds the card: a running load, then a running backup
// reduction, then a wait for the rules check. With none of them, it does nothing.
void ConversationLoading::cancel_build_conversation_list() {
    std::function<void()> cancel;
    QString label;
    if (load_job_.running()) {
        cancel = [this] { load_job_.cancel(); };
        label = QStringLiteral("conversation-list build");
    } else if (window_.backup_reduction->running()) {
        cancel = [this] { window_.backup_reduction->cancel(); };
        label = QStringLiteral("archive creation");
    } else if (_pending_load_after_rules) {
        // Only waiting for the rules check: the load simply does not start.
        _pending_load_after_rules = false;
        _restore_load_card();
        shell_.show_status(QStringLiteral("Conversation-list build canceled. You can safely try again."));
        return;
    } else {
        return;
    }
    // Cancel stays disabled until `_load_worker_finished` or `_restore_load_card` re-enables it,
    // which blocks repeated requests.
    shell_.show_status(QStringLiteral("Canceling %1...").arg(label));
    page_.load_activity_text->setText(QStringLiteral("Canceling safely..."));
    page_.load_cancel_btn->setEnabled(false);
    cancel();
}

// Looks the conversation up by the chat id stored in the item's UserRole. Gives null with no item
// or no data set.
const Conversation* ConversationLoading::item_conversation(const QListWidgetItem* item) const {
    if (item == nullptr || !window_.session().dataset()) {
        return nullptr;
    }
    return window_.session().dataset()->conversation(item->data(Qt::UserRole).toLongLong());
}

// Each item shows the title, the subtitle when there is one, and a counts line. The counts line
// reads "12 messages" with " • " and the last day appended when a last date exists.
void ConversationLoading::populate_conversations(const std::vector<const Conversation*>& conversations) {
    page_.conversation_list->clear();
    for (const Conversation* conversation : conversations) {
        QStringList lines{conversation->title};
        if (!conversation->subtitle.isEmpty()) {
            lines << conversation->subtitle;
        }
        QString counts = QStringLiteral("%1 messages").arg(count_text(conversation->message_count));
        const QString day =
            day_text(conversation->last_date ? apple_time_to_datetime(QVariant(*conversation->last_date))
                                             : std::nullopt);
        if (!day.isEmpty()) {
            counts += QStringLiteral(" \u2022 ") + day;
        }
        lines << counts;
        auto* item = new QListWidgetItem(lines.join(QLatin1Char('\n')), page_.conversation_list);
        // The chat id is what `item_conversation` reads back later.
        item->setData(Qt::UserRole, conversation->chat_id);
    }
    // Counts the conversations shown after filtering, not the total in the data set.
    page_.conversation_count_label->setText(
        QStringLiteral("Conversations: %1").arg(count_text(static_cast<qint64>(conversations.size()))));
}

// Case-insensitive substring match on title, identifier or subtitle. A blank or whitespace-only
// search shows all, and no data set shows none.
void ConversationLoading::filter_conversations(const QString& text) {
    std::vector<const Conversation*> shown;
    if (window_.session().dataset()) {
        const QString needle = text.trimmed().toLower();
        for (const Conversation& conversation : window_.session().dataset()->data().conversations) {
            if (needle.isEmpty() || conversation.title.toLower().contains(needle) ||
                conversation.identifier.toLower().contains(needle) ||
                conversation.subtitle.toLower().contains(needle)) {
                shown.push_back(&conversation);
            }
        }
    }
    populate_conversations(shown);
}

void ConversationLoading::conversation_selected(QListWidgetItem* current, QListWidgetItem* /*previous*/) {
    // The export options and the export follow through conversation_changed: they enable "Export
    // Conversation" for a current item, reset "Apply Options" and hide the impact card without one.
    const Conversation* conversation = item_conversation(current);
    if (conversation == nullptr) {
        // A new list or a search left nothing selected: nothing of the previous conversation may stay
        // on the right, least of all its ambiguities for a review.
        _reset_conversation_panel();
        emit conversation_changed(nullptr);
        return;
    }
    // Choices made for another conversation never carry over: both maps are emptied before the
    // summary rebuilds the ambiguities.
    attachment_ambiguities.clear();
    attachment_candidate_choices.clear();
    QString label = conversation->title;
    if (!conversation->subtitle.isEmpty()) {
        label += QLatin1Char('\n') + conversation->subtitle;
    }
    label += QLatin1Char('\n') + QStringLiteral("%1 messages").arg(count_text(conversation->message_count));
    page_.selected_conversation_label->setText(label);
    _show_cached_conversation_summary(*conversation);
    emit conversation_changed(conversation);
}

void ConversationLoading::_show_cached_conversation_summary(const Conversation& conversation) {
    // For a conversation missing from the index, the entry stays default-constructed, and the
    // message count falls back to the conversation's own.
    ConversationIndexEntry entry;
    bool indexed = false;
    if (window_.session().dataset()) {
        const ConversationIndex& index = window_.session().dataset()->data().conversation_index;
        const auto found = index.find(conversation.chat_id);
        if (found != index.end()) {
            entry = found->second;
            indexed = true;
        }
    }
    attachment_ambiguities.clear();
    attachment_ambiguity_order.clear();
    // The map answers lookups by path, and the list keeps the index's order, which the review
    // follows.
    for (const AttachmentAmbiguity& ambiguity : entry.ambiguities) {
        attachment_ambiguities.insert(ambiguity.relative_path, ambiguity);
        attachment_ambiguity_order << ambiguity.relative_path;
    }
    // Drops choices for paths no longer ambiguous; `erase` returns the next iterator, so the loop
    // advances only on kept entries.
    for (auto it = attachment_candidate_choices.begin(); it != attachment_candidate_choices.end();) {
        it = attachment_ambiguities.contains(it.key()) ? std::next(it)
                                                       : attachment_candidate_choices.erase(it);
    }

    // A range needs both ends; with either missing, the text says the range is unavailable.
    const QString dates =
        entry.first_date && entry.last_date
            ? day_text(entry.first_date) + QStringLiteral(" to ") + day_text(entry.last_date)
            : QStringLiteral("Date range unavailable");
    QString attachments;
    // The detailed attachment line appears when anything is referenced or any processing check
    // failed. The failure count is appended only when non-zero.
    if (entry.referenced != 0 || entry.processing_failed != 0) {
        attachments =
            QStringLiteral("Attachments: %1 available \u2022 %2 need review \u2022 %3 unavailable")
                .arg(count_text(entry.available), count_text(entry.ambiguous), count_text(entry.unavailable));
        if (entry.processing_failed != 0) {
            attachments += QStringLiteral(" \u2022 %1 processing check(s) failed")
                               .arg(count_text(entry.processing_failed));
        }
    } else {
        attachments = QStringLiteral("Attachments: none referenced");
    }
    // The last path component after cleaning, so "/a/b/" gives "b". An empty path or name falls
    // back to the device name, then to "Selected backup".
    QString source = QFileInfo(QDir::cleanPath(entry.backup_path)).fileName();
    if (entry.backup_path.isEmpty() || source.isEmpty()) {
        source = !entry.device_name.isEmpty() ? entry.device_name : QStringLiteral("Selected backup");
    }
    // Without a device name, the device reads "iPhone".
    const QString device = entry.device_name.isEmpty() ? QStringLiteral("iPhone") : entry.device_name;
    const qint64 messages = indexed ? entry.messages : conversation.message_count;
    page_.backup_summary_label->setText(
        QStringLiteral("Backup: %1 (%2) \u2022 Messages found: %3 \u2022 %4\n%5")
            .arg(device, source, count_text(messages), dates, attachments));

    // Counts distinct ambiguous paths; the review button shows that count and is hidden when it is
    // zero.
    const auto ambiguous_paths = static_cast<qint64>(attachment_ambiguities.size());
    page_.review_candidates_btn->setText(
        ambiguous_paths > 0
            ? QStringLiteral("Review Attachment Candidates (%1)").arg(count_text(ambiguous_paths))
            : QStringLiteral("Review Attachment Candidates"));
    page_.review_candidates_btn->setVisible(ambiguous_paths > 0);
}

// Empties all three ambiguity and choice containers, so that no review can act on a conversation
// no longer shown.
void ConversationLoading::_reset_conversation_panel() {
    attachment_ambiguities.clear();
    attachment_ambiguity_order.clear();
    attachment_candidate_choices.clear();
    page_.selected_conversation_label->setText(QStringLiteral("Select conversation from left window"));
    page_.backup_summary_label->setText(
        QStringLiteral("Backup summary appears after you select a conversation."));
    page_.review_candidates_btn->hide();
}

void ConversationLoading::_invalidate_loaded_dataset(const QString& reason) {
    // Invalidated before the data set goes, so a load still running ends as stale rather than
    // installing its result.
    load_job_.invalidate(); // a load still running is found stale
    // Its connection and workspace go now, or when the last job that reads it ends.
    window_.session().set_dataset(nullptr);
    // Clearing the list can leave no current item; the panel reset below covers that case.
    page_.conversation_list->clear();
    _reset_conversation_panel();
    page_.conversation_count_label->setText(QStringLiteral("Conversations: 0"));
    set_state_label(page_.compat_label, _current_rules_short_text(), QString());
    if (!reason.isEmpty()) {
        shell_.show_status(reason);
    }
    // Emitted last, after the page already shows no list, so listeners find nothing derived from
    // the old data set.
    emit dataset_dropped();
}

} // namespace qb
