#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <optional>

namespace qb {

class ExportOptionsPanel;
class MainWindow;
class Worker;

// Turns the applied export plan into a folder of files: the checks before an export starts (the loaded
// backup, the plan and the attachment choices must still match what the user sees), the export job on
// a worker thread, its status, cancel and endings, and "Open Folder". The job builds everything in a
// staging folder inside the destination and publishes it under its final name with one rename.
class ExportTask : public QObject {
    Q_OBJECT
public:
    explicit ExportTask(MainWindow& window);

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

    // The folder of the last successful export.
    std::optional<QString> last_export_path;

    // When an export starts (names its folder); the current local time when empty. Tests fix it.
    std::function<QDateTime()> clock;
    // Prints the HTML file to the PDF path, sending its status texts to the page like the rest of the
    // job; the headless browser when empty.
    std::function<void(const QString& html_path, const QString& pdf_path,
                       const std::function<void(const QString&)>& status)>
        print_pdf;
    // Sees every status text of an export job on the job's own thread, right after it was sent to the
    // page. Tests use it to hold a job at a chosen step.
    std::function<void(const QString&)> export_status_probe;

private:
    void end_export_activity();

    MainWindow& window_;
    ExportOptionsPanel& panel_;
    bool exporting_ = false;
};

} // namespace qb
