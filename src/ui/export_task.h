#pragma once

#include "exporter/export_job.h"
#include "ui/core/export_plan.h"
#include "ui/core/job_slot.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <optional>

namespace qb {

struct Conversation;
class ExportOptionsPanel;
struct ExportServices;
struct JobProbes;
class LoadedDataset;
class MainWindow;
class Shell;

// Turns the applied export plan into a folder of files: the checks before an export starts (the loaded
// backup, the plan and the attachment choices must still match what the user sees), the export job on
// a worker thread, its status, cancel and endings, and "Open Folder". The job builds everything in a
// staging folder inside the destination and publishes it under its final name with one rename.
class ExportTask : public QObject {
    Q_OBJECT
public:
    ExportTask(MainWindow& window, const ExportServices& services, const JobProbes& probes);

    // "Export Conversation".
    void export_current();
    void _export_status_changed(const QString& text);
    void cancel_export();
    void export_done(const QVariant& result);
    void export_failed(const QString& text);
    void export_canceled();
    void _export_worker_finished();
    // "Open Folder".
    void open_last_export_folder();

    // State and label of "Export Conversation". While an export runs the button stays "Exporting..."
    // and disabled whatever the options do; its endings set it again.
    void _set_export_action_enabled(bool enabled);
    void _set_export_action_text(const QString& text);

    // Whether an export job has been started and has not reported its outcome yet.
    bool exporting() const { return exporting_; }
    // Whether the export job's thread runs.
    bool running() const { return job_.running(); }

    // The folder of the last successful export.
    std::optional<QString> last_export_path;

private:
    // Why an export may not start now; each has its own message.
    enum class Refusal {
        None,
        AlreadyRunning,
        ListOfAnotherBackup,    // the loaded list is not the selected backup's
        OptionsNotApplied,      // no plan, or options changed since it was applied
        PlanOfAnotherSelection, // the plan was made for another list or conversation
        AttachmentsUnsettled,   // ambiguous attachments without a choice
        TimesInverted,
        DatesInverted,
    };
    struct Preflight {
        Refusal refusal = Refusal::None;
        std::shared_ptr<const LoadedDataset> dataset; // the list the export will hold
        qint64 unsettled = 0;                         // with AttachmentsUnsettled
    };
    // The checks before an export starts, in the order the user would meet them.
    Preflight preflight(const Conversation& conversation) const;
    // The one place that tells the user why an export did not start.
    void refuse(const Preflight& check);
    void remind_to_review(qint64 unsettled);
    ExportRequest request_for(const ExportPlan& plan,
                              const std::shared_ptr<const LoadedDataset>& dataset) const;
    void start_export(const ExportRequest& request);
    void end_export_activity();

    MainWindow& window_;
    Shell& shell_;
    const ExportServices& services_;
    const JobProbes& probes_;
    ExportOptionsPanel& panel_;
    JobSlot job_;
    bool exporting_ = false;
};

} // namespace qb
