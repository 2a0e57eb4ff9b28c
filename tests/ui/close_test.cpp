/*
 * Tests how the main window closes while jobs may still be running, and how its error dialog
 * splits a message. ScriptedDialogs answers each dialog and records every message, so the tests
 * can count and inspect what was asked. The fixture's load installs an empty dataset, and its
 * workspace path goes into loaded. Tests that start a job put that job's own workspace path into
 * pending, and the two helpers check whether those directories still exist. A job that ignores
 * cancellation for longer than MainWindow::CLOSE_WAIT_MS must keep the window open and leave both
 * workspaces on disk, and the next close must ask again.
 */
#include "common/cancel.h"
#include "common/error.h"
#include "ui/core/job_slot.h"
#include "ui/dialogs.h"
#include "ui_test_support.h"
#include "workspace/workspace.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <atomic>
#include <memory>

namespace qb {
namespace {

using dialogs::ScriptedDialogs;
using test::CallRecorder;
using test::UiTest;
using test::wait_until;

// Titles and button texts of the close question; answers are matched against them.
const QString IN_PROGRESS = QStringLiteral("Operation in progress");
const QString CANCEL_AND_CLOSE = QStringLiteral("Cancel Operation and Close");
const QString KEEP_OPEN = QStringLiteral("Keep Quillbrook Open");

// Starts a job in the slot that holds a workspace of its own, as a conversation-list build does, and
// stops at its next cancellation point.
void start_cancellable_job(JobSlot& slot, QString* workspace = nullptr) {
    // The lambda captures this shared pointer, so the job's workspace lives at least as long as
    // the job's callable does.
    auto held = std::make_shared<JobWorkspace>(QStringLiteral("conversation-list"));
    if (workspace != nullptr) {
        *workspace = held->path();
    }
    slot.start(
        [held](const Worker::StatusFn&) {
            // 6000 rounds of 5 ms cap the job at about 30 s if nobody cancels it. check_cancelled
            // gives it a place to honour a cancel about every 5 ms.
            for (int i = 0; i < 6000; ++i) {
                check_cancelled();
                QThread::msleep(5);
            }
            return QVariant();
        },
        QString(), {});
}

// Fixture for the close tests; loaded and pending hold the workspace paths that the checks look
// at.
class CloseTest : public UiTest {
protected:
    // A window with a loaded conversation list and its workspace; the jobs started by the tests hold
    // a workspace of their own, as a list still loading does.
    void load(MainWindow& window) {
        BackupInfo backup;
        backup.path = home.file(QStringLiteral("backup"));
        window.session().set_dataset(test::empty_dataset(backup));
        // The dataset's workspace path, read after set_dataset so it names the directory that
        // close must delete.
        loaded = window.session().dataset()->workspace();
        window.show();
    }
    // The loaded list's workspace and the one a running job holds (when a test started one).
    bool workspaces_exist() const {
        // An empty pending means no test started a job, so only the loaded workspace has to exist.
        return QFileInfo::exists(loaded) && (pending.isEmpty() || QFileInfo::exists(pending));
    }
    // QFileInfo::exists is false for an empty path, so an unset pending counts as gone.
    bool workspaces_gone() const { return !QFileInfo::exists(loaded) && !QFileInfo::exists(pending); }

    QString loaded;
    QString pending;
};

// With no job running, close needs no question: it drops the dataset, deletes its workspace and
// turns keep-awake off once.
TEST_F(CloseTest, ClosesAtOnceWhenNothingRuns) {
    ScriptedDialogs dialogs;
    CallRecorder recorder;
    WindowServices services = test::recorded_services(recorder);
    // Records each keep-awake-off call, so the test can check that close makes the call exactly
    // once.
    services.backup_run.keep_awake_off = [&recorder] {
        recorder.record(QStringLiteral("keep-awake off"));
        return true;
    };
    MainWindow window(services);
    load(window);
    // Marks keep-awake as on, so close has something to switch off.
    window.direct_keep_awake_active = true;
    EXPECT_TRUE(window.close());
    // No dialog, because nothing was running.
    EXPECT_TRUE(dialogs.messages().empty());
    EXPECT_TRUE(workspaces_gone());
    EXPECT_FALSE(window.session().dataset());
    EXPECT_EQ(recorder.count(QStringLiteral("keep-awake off")), 1);
    EXPECT_FALSE(window.direct_keep_awake_active);
}

TEST_F(CloseTest, KeepOpenRefusesTheClose) {
    ScriptedDialogs dialogs;
    MainWindow window(test::services());
    load(window);
    // The list job holds its own workspace, and its path goes into pending.
    start_cancellable_job(test::job(window, "conversationListJob"), &pending);

    // The answer is matched by button text.
    dialogs.answer(KEEP_OPEN);
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(test::job(window, "conversationListJob").running()) << "nothing was cancelled";
    EXPECT_TRUE(workspaces_exist());
    ASSERT_EQ(dialogs.messages().size(), 1u);
    const dialogs::Message& asked = dialogs.messages().front();
    EXPECT_EQ(asked.icon, QMessageBox::Warning);
    EXPECT_EQ(asked.title, IN_PROGRESS);
    EXPECT_EQ(
        asked.text,
        QStringLiteral("Quillbrook is still working. Cancel the active operation and close after it stops?"));
    // Accept cancels and closes; Reject keeps the window open with the job untouched.
    ASSERT_EQ(asked.buttons.size(), 2u);
    EXPECT_EQ(asked.buttons[0].text, CANCEL_AND_CLOSE);
    EXPECT_EQ(asked.buttons[0].role, QMessageBox::AcceptRole);
    EXPECT_EQ(asked.buttons[1].text, KEEP_OPEN);
    EXPECT_EQ(asked.buttons[1].role, QMessageBox::RejectRole);

    // Dismissing the box is no answer either.
    EXPECT_FALSE(window.close());
    // A second refused close still leaves the job running.
    EXPECT_TRUE(test::job(window, "conversationListJob").running());

    // Cleanup: the job is cancelled and must stop within 5000, so it does not outlive the window.
    test::job(window, "conversationListJob").cancel();
    ASSERT_TRUE(test::job(window, "conversationListJob").stop(5000));
}

// Only reduceBackupJob's workspace is tracked in pending; the workspace of exportJob is not
// checked.
TEST_F(CloseTest, CancelThatStopsInTimeClosesAndRemovesBothWorkspaces) {
    ScriptedDialogs dialogs;
    MainWindow window(test::services());
    load(window);
    start_cancellable_job(test::job(window, "exportJob"));
    start_cancellable_job(test::job(window, "reduceBackupJob"), &pending);

    // The answer is matched by role, so this presses Cancel Operation and Close.
    dialogs.answer(QMessageBox::AcceptRole);
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(test::job(window, "exportJob").running());
    EXPECT_FALSE(test::job(window, "reduceBackupJob").running());
    EXPECT_TRUE(workspaces_gone());
    // Both jobs stopped within the wait, so only the first question was shown.
    ASSERT_EQ(dialogs.messages().size(), 1u) << "no \"Still stopping\"";
    EXPECT_EQ(dialogs.messages().front().title, IN_PROGRESS);
}

// A job that ignores cancellation makes close wait about CLOSE_WAIT_MS, then refuse, telling the
// user why.
TEST_F(CloseTest, JobThatDoesNotStopKeepsTheWindowOpen) {
    ScriptedDialogs dialogs;
    MainWindow window(test::services());
    load(window);
    // A job between cancellation points: it ignores the request until the test lets it go.
    std::atomic<bool> release{false};
    auto held = std::make_shared<JobWorkspace>(QStringLiteral("conversation-list"));
    pending = held->path();
    test::job(window, "conversationListJob")
        .start(
            [&release, held = std::move(held)](const Worker::StatusFn&) {
                for (int i = 0; i < 6000 && !release; ++i) {
                    QThread::msleep(5);
                }
                return QVariant();
            },
            QString(), {});

    dialogs.answer(CANCEL_AND_CLOSE);
    // Measures how long close blocked while it waited for the job.
    QElapsedTimer waited;
    waited.start();
    EXPECT_FALSE(window.close());
    // The 100 ms margin allows for timer rounding, so close must have waited at least
    // CLOSE_WAIT_MS minus 100 ms.
    EXPECT_GE(waited.elapsed(), MainWindow::CLOSE_WAIT_MS - 100);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(workspaces_exist()) << "nothing of a running job is touched";
    // The cancel-and-close state is cleared after the refusal, so the next close starts over with
    // the question.
    EXPECT_FALSE(window._closing_for_cancel);
    // Two messages: the question, then the "Still stopping" notice.
    ASSERT_EQ(dialogs.messages().size(), 2u);
    EXPECT_EQ(dialogs.messages()[1].icon, QMessageBox::Information);
    EXPECT_EQ(dialogs.messages()[1].title, QStringLiteral("Still stopping"));
    EXPECT_EQ(dialogs.messages()[1].text,
              QStringLiteral(
                  "The active operation has not stopped yet. Quillbrook will stay open so temporary data "
                  "is not removed while a worker is still using it."));

    // The next close asks again.
    dialogs.answer(KEEP_OPEN);
    // Keep Open here shows that the new question was really asked, which makes a third message.
    EXPECT_FALSE(window.close());
    ASSERT_EQ(dialogs.messages().size(), 3u);
    EXPECT_EQ(dialogs.messages()[2].title, IN_PROGRESS);

    // Lets the worker leave its loop. Once it has stopped, close succeeds without any question.
    release = true;
    ASSERT_TRUE(test::job(window, "conversationListJob").stop(5000));
    EXPECT_TRUE(window.close()) << "once it has ended, the window closes";
    EXPECT_TRUE(workspaces_gone());
}

// Text before the first blank or whitespace-only line is the summary, and the rest is the details.
// For example, "First line\nsecond line\n  \nDetails here" splits at the two-space line. An empty
// text, or one that starts with blank lines, gets "Unknown error" as its summary.
TEST_F(CloseTest, ErrorDialogSplitsSummaryAndDetails) {
    ScriptedDialogs dialogs;
    MainWindow window(test::services());
    struct Case {
        QString error;
        QString text;
        QString details;
    };
    const Case cases[] = {
        {QStringLiteral("Could not open the backup.\n\nError type: qb::Error\n\nWhile: loading"),
         QStringLiteral("Could not open the backup."),
         QStringLiteral("Error type: qb::Error\n\nWhile: loading")},
        {QStringLiteral("First line\nsecond line\n  \nDetails here"),
         QStringLiteral("First line\nsecond line"), QStringLiteral("Details here")},
        {QStringLiteral("Just one sentence."), QStringLiteral("Just one sentence."), QString()},
        {QString(), QStringLiteral("Unknown error"), QString()},
        {QStringLiteral("\n\nonly details"), QStringLiteral("Unknown error"), QStringLiteral("only details")},
    };
    for (const Case& c : cases) {
        // Each call adds one message, so back() is the dialog for this case.
        window.show_error(QStringLiteral("Export failed"), c.error);
        const dialogs::Message& shown = dialogs.messages().back();
        EXPECT_EQ(shown.icon, QMessageBox::Critical);
        EXPECT_EQ(shown.title, QStringLiteral("Export failed"));
        EXPECT_EQ(shown.text, c.text);
        EXPECT_EQ(shown.informative_text,
                  QStringLiteral(
                      "The operation could not be completed. Use Show Details for technical information."));
        EXPECT_EQ(shown.details, c.details);
    }

    // A failed job's text shows its message up front and the technical part behind the details.
    Worker job(
        [](const Worker::StatusFn&) -> QVariant { throw Error(QStringLiteral("The password is wrong.")); },
        QStringLiteral("opening the backup"));
    // The callable throws an Error, so the worker emits failed with a text. That text carries the
    // message and a "While:" line built from the worker's second constructor argument.
    QString failure;
    QObject::connect(&job, &Worker::failed, &window, [&failure](const QString& text) { failure = text; });
    job.start();
    // failed arrives through a signal, so the test waits for the text to be filled.
    ASSERT_TRUE(wait_until([&] { return !failure.isEmpty(); }));
    window.show_error(QStringLiteral("Could not load"), failure);
    EXPECT_EQ(dialogs.messages().back().text, QStringLiteral("The password is wrong."));
    EXPECT_TRUE(dialogs.messages().back().details.contains(QStringLiteral("While: opening the backup")));
    // error_message on a plain Error gives only the message, with no technical part, so the
    // details stay empty.
    window.show_error(QStringLiteral("Could not load"), error_message(Error(QStringLiteral("Plain error."))));
    EXPECT_EQ(dialogs.messages().back().text, QStringLiteral("Plain error."));
    EXPECT_TRUE(dialogs.messages().back().details.isEmpty());
}

} // namespace
} // namespace qb
