#pragma once

#include "backup/discovery.h"
#include "support/event_loop.h"
#include "support/temp_home.h"
#include "ui/core/job_slot.h"
#include "ui/core/loaded_dataset.h"
#include "ui/main_window.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QSemaphore>
#include <QStringList>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace qb::test {

// The job slot with that object name among the window's features; fails the test when there is none.
JobSlot& job(const QObject& window, const char* name);
// The window's services for tests: the real ones, except that the rules check answers "current" and the
// application-update check finds no update, both without the network.
WindowServices services();
// The window's services calling through to `live` at each call, so that a test can swap one of them while
// the window runs. A job calls its service from its own thread: swap one only while no job that uses it
// runs. The countdown and the kill delay are taken from `live` once.
WindowServices live_services(WindowServices& live);
// A rules check result with that status.
RulesUpdateResult rules_result(const QString& status);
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

// What services were asked for, in order, and when (milliseconds since the recorder was made). Services
// run on job threads: record from any thread, read on the test's.
class CallRecorder {
public:
    CallRecorder() { clock_.start(); }
    void record(const QString& name);
    QStringList calls() const;
    QList<qint64> times() const;
    qsizetype count(const QString& name) const { return calls().count(name); }
    void clear();

private:
    mutable QMutex mutex_;
    QElapsedTimer clock_;
    QStringList calls_;
    QList<qint64> times_;
};

// Test services whose slow work only records that it was asked for: the device check fails (no device
// state is known), the backup scan finds nothing, the rules check and the update check answer at once.
WindowServices recorded_services(CallRecorder& recorder);

} // namespace qb::test
