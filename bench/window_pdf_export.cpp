// One PDF export through the window, as a person would run it, for conversations too long for the
// timed tests: loads the backup's conversation list, selects its first conversation, presses
// "Export Conversation" with the PDF format and waits for the end. Every status text goes to standard
// error with the seconds since the click; the end prints the outcome, the wall time and the peak
// memory of this process and of its largest child (the browser).
//   qb_window_pdf_export BACKUP_FOLDER DESTINATION_FOLDER
// Runs under a virtual X server (xvfb-run) or QT_QPA_PLATFORM=offscreen. The settings and workspaces go
// to a temporary home; the backup is only read.

#include "backup/discovery.h"
#include "compat/rules_update.h"
#include "exporter/export_job.h"
#include "ui/backup_selection.h"
#include "ui/conversation_loading.h"
#include "ui/core/job_slot.h"
#include "ui/desktop.h"
#include "ui/dialogs.h"
#include "ui/export_options.h"
#include "ui/export_options_panel.h"
#include "ui/export_page.h"
#include "ui/export_task.h"
#include "ui/main_window.h"
#include "ui/shell/services.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMutex>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <functional>
#include <sys/resource.h>

namespace {

// Whether the window's job slot of that name holds a job.
bool busy(const qb::MainWindow& window, const char* name) {
    const auto* slot = window.findChild<qb::JobSlot*>(QString::fromLatin1(name));
    return slot != nullptr && slot->busy();
}

bool wait_until(const std::function<bool()>& condition, qint64 timeout_ms) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeout_ms) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(5);
    }
    return true;
}

int fail(const char* what) {
    std::fprintf(stderr, "window_pdf_export: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    if (!home.isValid() || argc != 3) {
        std::fprintf(stderr, "usage: qb_window_pdf_export BACKUP_FOLDER DESTINATION_FOLDER\n");
        return 2;
    }
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toLocal8Bit());
    QApplication app(argc, argv);
    const QString backup_path = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    const QString destination = QDir(QString::fromLocal8Bit(argv[2])).absolutePath();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       home.path() + QStringLiteral("/.config"));
    QSettings(QStringLiteral("Quillbrook"), QStringLiteral("Quillbrook"))
        .setValue(QStringLiteral("last_update_check"), QDateTime::currentSecsSinceEpoch());
    const std::optional<qb::BackupInfo> backup = qb::inspect_backup(backup_path);
    if (!backup) {
        return fail("not a backup folder");
    }

    qb::dialogs::ScriptedDialogs dialogs;
    qb::desktop::RecordedDesktop desktop;
    // The window without what reaches outside this run: the backup scan finds this backup only, the
    // rules and update checks answer at once. Every status text of the export goes to standard error.
    QElapsedTimer clock;
    QMutex lock;
    QString last;
    qb::WindowServices services = qb::WindowServices::system();
    services.backups.scan = [&](const qb::StatusCallback&) { return std::vector<qb::BackupInfo>{*backup}; };
    services.export_.rules_check = [](const QString&) {
        qb::RulesUpdateResult result;
        result.status = QStringLiteral("current");
        return result;
    };
    services.updates.app_update_check = [](const QString&) { return qb::UpdateInfo{}; };
    services.probes.export_ = [&](const QString& text) {
        const QMutexLocker locked(&lock);
        if (text != last) {
            last = text;
            std::fprintf(stderr, "%8.1f s  %s\n", static_cast<double>(clock.elapsed()) / 1000.0,
                         qPrintable(text));
        }
    };
    qb::MainWindow window(services);
    window.show();
    if (!wait_until([&] { return window.session().backup() && !busy(window, "backupScanJob"); }, 60000)) {
        return fail("the backup was not selected");
    }
    window.stack->setCurrentIndex(2);
    if (!wait_until([&] { return window._rules_check_completed_this_visit; }, 60000)) {
        return fail("the rules check did not end");
    }
    window.export_page->load_btn->click();
    if (!wait_until([&] { return !busy(window, "conversationListJob") && window.session().dataset(); },
                    600000)) {
        return fail("the conversation list was not built");
    }
    QListWidget* list = window.export_page->conversation_list;
    if (list->count() == 0) {
        return fail("the backup has no conversations");
    }
    // The generated bench backups hold one conversation.
    list->setCurrentRow(0);
    if (!wait_until(
            [&] { return !busy(window, "conversationReadJob") && window.export_options->selected_messages; },
            600000)) {
        return fail("the conversation was not read");
    }
    qb::ExportOptionsPanel* panel = window.export_page->options_panel;
    panel->destination->setText(destination);
    panel->format->setCurrentText(qb::EXPORT_FORMAT_PDF);
    panel->apply_btn->click();
    if (!wait_until([&] { return panel->export_btn->isEnabled(); }, 600000)) {
        return fail("the options were not applied");
    }

    clock.start();
    panel->export_btn->click();
    if (!busy(window, "exportJob")) {
        for (const auto& message : dialogs.messages()) {
            std::fprintf(stderr, "dialog: %s: %s\n", qPrintable(message.title), qPrintable(message.text));
        }
        return fail("the export did not start");
    }
    wait_until([&] { return !busy(window, "exportJob"); }, 24LL * 3600 * 1000);
    const double seconds = static_cast<double>(clock.elapsed()) / 1000.0;
    for (const auto& message : dialogs.messages()) {
        std::fprintf(stderr, "dialog: %s: %s\n", qPrintable(message.title), qPrintable(message.text));
    }
    rusage self{};
    rusage children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    std::printf("status: %s\nexport folder: %s\nwall: %.1f s\nour peak: %ld MB\nlargest child peak: %ld MB\n",
                qPrintable(window.status->text()),
                qPrintable(window.export_task->last_export_path.value_or(QString())), seconds,
                self.ru_maxrss / 1024, children.ru_maxrss / 1024);
    return window.export_task->last_export_path ? 0 : 1;
}
