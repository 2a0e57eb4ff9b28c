#pragma once

#include "backup/discovery.h"
#include "support/event_loop.h"
#include "support/temp_home.h"
#include "ui/core/job_slot.h"
#include "ui/core/loaded_dataset.h"
#include "ui/main_window.h"

#include <QElapsedTimer>
#include <QSemaphore>
#include <QStringList>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace qb::test {

// The job slot with that object name among the window's features; fails the test when there is none.
JobSlot& job(const QObject& window, const char* name);
// The window's rules check answers "current" without the network.
void answer_rules_current(MainWindow& window);
// Hides the tooltip and waits until it is gone (Qt hides it after a short delay), so that the next
// check sees only a tooltip shown after this point.
void hide_tooltip();

// Makes that row of the Export page's conversation list current and waits until the conversation has
// been read and its options applied; false when that did not happen in time.
bool select_conversation_row(MainWindow& window, int row);

// A loaded conversation list of a plain backup without any conversations, in a workspace of its own,
// for tests that need one to be there (and to be dropped) without loading a Messages database.
std::shared_ptr<const LoadedDataset> empty_dataset(const BackupInfo& backup);

// Holds a job on its own thread at the first status text that starts with the given text, until
// released.
struct StatusGate {
    explicit StatusGate(QString at) : at(std::move(at)) {}
    ~StatusGate() { release.release(1000); }
    std::function<void(const QString&)> probe() {
        return [this](const QString& text) {
            if (text.startsWith(at) && !reached.exchange(true)) {
                release.acquire();
            }
        };
    }
    QString at;
    std::atomic<bool> reached{false};
    QSemaphore release;
};

// A window test: private home (settings store and workspaces go there) and an application that keeps
// running when a test closes its window.
class UiTest : public ::testing::Test {
protected:
    void SetUp() override;
    // Waits for jobs a closed window left running (a rules check started by a page visit, say): one
    // still running when the process exits would race the library clean-up at exit.
    void TearDown() override;

    TempHome home;
};

// A main window whose hooks record when they run, in order.
class HookedWindow : public MainWindow {
public:
    HookedWindow() { clock.start(); }

    QStringList calls;
    QList<qint64> call_times;
    bool backup_process_running = false;

protected:
    void record(const QString& name) {
        calls << name;
        call_times << clock.elapsed();
    }
    void refresh_direct_connection() override { record(QStringLiteral("device check")); }
    void refresh_backups() override { record(QStringLiteral("backup scan")); }
    void _auto_check_app_updates() override { record(QStringLiteral("update check")); }
    void show_getting_started(bool force) override {
        record(force ? QStringLiteral("guide forced") : QStringLiteral("guide"));
    }
    void show_troubleshooting() override { record(QStringLiteral("guide book")); }
    void check_ios_rules(bool then_load) override {
        record(then_load ? QStringLiteral("rules check then load") : QStringLiteral("rules check"));
    }
    void _set_new_backup_banner_visible(bool visible) override {
        record(visible ? QStringLiteral("banner shown") : QStringLiteral("banner hidden"));
    }
    bool _direct_backup_running() const override { return backup_process_running; }
    void cancel_direct_backup() override { record(QStringLiteral("cancel backup")); }
    void _release_keep_awake() override { record(QStringLiteral("keep-awake off")); }

private:
    QElapsedTimer clock;
};

} // namespace qb::test
