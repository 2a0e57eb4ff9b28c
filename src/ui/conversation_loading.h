#pragma once

#include "compat/rules_update.h"
#include "exporter/load_conversations.h"
#include "ui/core/job_slot.h"

#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QListWidgetItem;

namespace qb {

class ExportPage;
struct ExportServices;
struct JobProbes;
class LoadedDataset;
class MainWindow;
class Shell;

// Turns the selected backup into the Export page's conversation list: the quiet rules check on every
// arrival on the page (which a load waits for), the load job with its status texts and its endings,
// the list with its search, the cached summary of the selected conversation, and dropping a loaded
// list when the backup changes. The loaded data set (one LoadedDataset) and the job slots live on the
// window, which the export shares; the page's own bookkeeping lives here.
class ConversationLoading : public QObject {
    Q_OBJECT
public:
    ConversationLoading(MainWindow& window, const ExportServices& services, const JobProbes& probes);

    // The rules check; with then_load a load starts as soon as it ends.
    void check_ios_rules(bool then_load);
    void _rules_check_done(const RulesUpdateResult& result);
    void _rules_check_failed(const QString& text);
    void _rules_check_finished();

    // "Build Conversation List": waits for the rules check of this visit, then loads.
    void load_messages();
    void _load_messages_with_active_rules();
    // The current load ended with this data set, or failed.
    void loaded(const std::shared_ptr<const LoadedDataset>& dataset);
    void load_failed(const QString& text);
    // A load overtaken by another selection ended: nothing of it reaches the page.
    void load_stale();
    void load_canceled();
    void _load_worker_finished();
    void cancel_build_conversation_list();
    // Whether a load runs or waits for the rules check.
    bool load_busy() const;
    // The one rule for "Build Conversation List": a backup is chosen, and neither a load (running,
    // waiting for the rules check, or not yet cleared away) nor a backup reduction holds the load card.
    // Runs whenever the backup changes.
    void refresh_load_button();
    // Whether the rules check runs.
    bool rules_check_running() const { return rules_job_.running(); }

    void populate_conversations(const std::vector<const Conversation*>& conversations);
    void filter_conversations(const QString& text);
    void conversation_selected(QListWidgetItem* current, QListWidgetItem* previous);
    void _show_cached_conversation_summary(const Conversation& conversation);

    // Drops the loaded conversation list; the reason goes to the status line when not empty.
    void _invalidate_loaded_dataset(const QString& reason = QStringLiteral("Backup selection changed."));

    void _set_rules_status(const QString& text, const QString& state);
    QString _rules_fallback_text(const QString& prefix = QStringLiteral("Online check unavailable")) const;
    QString _current_rules_short_text() const;

    // The conversation an item of the list stands for, or null.
    const Conversation* item_conversation(const QListWidgetItem* item) const;

    // Attachments of the selected conversation that need a choice, by relative path, and the choices
    // made so far.
    QMap<QString, AttachmentAmbiguity> attachment_ambiguities;
    // The same paths in the order the conversation met them: the review walks them in this order.
    QStringList attachment_ambiguity_order;
    QMap<QString, AttachmentChoice> attachment_candidate_choices;
    bool _pending_load_after_rules = false;

signals:
    // The conversation whose summary the page shows changed; null when no conversation is current.
    // The export options and the export follow the selection through it.
    void conversation_changed(const qb::Conversation* conversation);
    // The loaded conversation list was dropped; whatever was derived from it must go too.
    void dataset_dropped();

private:
    void _restore_load_card();
    // The right-hand panel without a conversation: labels, review button, ambiguities and choices.
    void _reset_conversation_panel();
    void _show_load_activity(const QString& text, bool progress);

    MainWindow& window_;
    Shell& shell_;
    const ExportServices& services_;
    const JobProbes& probes_;
    ExportPage& page_;
    JobSlot rules_job_;
    // A load's result counts only while no other load has started, no cancel has come and the data set
    // has not been dropped since it started.
    JobSlot load_job_;
};

} // namespace qb

Q_DECLARE_METATYPE(qb::RulesUpdateResult)
Q_DECLARE_METATYPE(std::shared_ptr<const qb::LoadedDataset>)
