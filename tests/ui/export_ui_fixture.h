#pragma once

// A window with the options backup loaded on the Export page, for the export options and export tests.

#include "compat/rules_update.h"
#include "options_backup.h"
#include "support/scoped_tz.h"
#include "ui/conversation_loading.h"
#include "ui/core/worker.h"
#include "ui/desktop.h"
#include "ui/dialogs.h"
#include "ui/export_options.h"
#include "ui/export_options_panel.h"
#include "ui/export_page.h"
#include "ui/export_task.h"
#include "ui/main_window.h"
#include "ui_test_support.h"

#include <QDir>
#include <QListWidget>
#include <QPushButton>
#include <QSemaphore>
#include <QStackedWidget>
#include <QTimeZone>
#include <atomic>
#include <functional>
#include <memory>

namespace qb::test {

class ExportUiTest : public UiTest {
protected:
    // Writes the backup (last backed up 2024-03-05 03:07 PM New York time), opens a window whose rules
    // check answers "current", loads the backup's conversation list and sets the export destination.
    void open_loaded() {
        backup = write_options_backup(
            home.file(QStringLiteral("Apple/MobileSync/Backup/sample")), QStringLiteral("Test iPhone"),
            QDateTime(QDate(2024, 3, 5), QTime(20, 7), QTimeZone::utc()), index_format);
        window = std::make_unique<MainWindow>(test::live_services(live));
        page = window->export_page;
        panel = page->options_panel;
        ASSERT_TRUE(wait_until(
            [&] { return window->session().backup() && !test::job(*window, "backupScanJob").busy(); }));
        window->stack->setCurrentIndex(2);
        ASSERT_TRUE(wait_until([&] { return window->_rules_check_completed_this_visit; }));
        page->load_btn->click();
        ASSERT_TRUE(wait_until(
            [&] { return !test::job(*window, "conversationListJob").busy() && window->session().dataset(); },
            30000));
        panel->destination->setText(destination());
    }

    QString destination() const { return home.file(QStringLiteral("Exports")); }

    void select(qint64 chat_id) {
        QListWidget* list = page->conversation_list;
        for (int row = 0; row < list->count(); ++row) {
            if (list->item(row)->data(Qt::UserRole).toLongLong() == chat_id) {
                EXPECT_TRUE(select_conversation_row(*window, row));
                return;
            }
        }
        ADD_FAILURE() << "no conversation " << chat_id;
    }

    ExportOptions& options() { return *window->export_options; }
    ExportTask& task() { return *window->export_task; }

    // Presses "Export Conversation" and waits for the export to end; false when it did not start.
    bool export_now(int timeout_ms = 60000) {
        panel->export_btn->click();
        if (!test::job(*window, "exportJob").busy()) {
            return false;
        }
        return wait_until([&] { return !test::job(*window, "exportJob").busy(); }, timeout_ms);
    }

    // Titles of the message boxes shown so far.
    QStringList box_titles() const {
        QStringList titles;
        for (const dialogs::Message& message : dialogs.messages()) {
            titles << message.title;
        }
        return titles;
    }

    // Everything below the folder, as paths relative to it.
    static QStringList tree(const QString& folder) {
        QStringList entries;
        const QDir root(folder);
        const std::function<void(const QString&)> walk = [&](const QString& path) {
            const QDir dir(path);
            for (const QFileInfo& info :
                 dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
                entries << root.relativeFilePath(info.filePath());
                if (info.isDir() && !info.isSymLink()) {
                    walk(info.filePath());
                }
            }
        };
        walk(folder);
        return entries;
    }

    ScopedTimeZone zone{"America/New_York"};
    IndexFormat index_format = IndexFormat::ManifestDb; // set before open_loaded()
    dialogs::ScriptedDialogs dialogs;
    desktop::RecordedDesktop desktop;
    OptionsBackup backup;
    // The window's services; a test may swap them while it runs.
    WindowServices live = test::services();
    std::unique_ptr<MainWindow> window;
    ExportPage* page = nullptr;
    ExportOptionsPanel* panel = nullptr;
};

} // namespace qb::test
