/*
 * Tests JobSlot, which holds at most one running Worker as its child and passes the worker's
 * reports to an optional set of handlers given at start. Jobs come from two helpers: one blocks on
 * a semaphore until the test releases it, and the other loops until it is cancelled. Each start
 * returns a generation number. A later start, or a call to invalidate, makes earlier generations
 * no longer current, and their endings then reach only the stale handler. The tests also cover
 * stop with a time limit and a worker that outlives its slot and parent.
 */
#include "common/cancel.h"
#include "support/event_loop.h"
#include "ui/core/job_slot.h"

#include <QPointer>
#include <QSemaphore>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

namespace qb {
namespace {

using test::wait_until;

// A job that waits until the test releases it, then returns its number.
Worker::Job held_job(QSemaphore& release, int result) {
    // The semaphore is captured by reference, so it must outlive the job, while the result is
    // captured by value. The status report comes before the job blocks, so the test can see it
    // before any release.
    return [&release, result](const Worker::StatusFn& status) {
        status(QStringLiteral("working"));
        // This blocks the worker thread until the test calls release(). Without it the job could
        // end before the test looks at running() and busy().
        release.acquire();
        return QVariant(result);
    };
}

// A job that stops at its next cancellation point.
QVariant until_cancelled(const Worker::StatusFn&) {
    // 6000 rounds of 5 ms bound the job to about 30 seconds. If cancellation never reaches it, the
    // test still ends instead of hanging.
    for (int i = 0; i < 6000; ++i) {
        // This is the only cancellation point. A stop or cancel takes effect here, and the
        // canceled handler fires instead of done.
        check_cancelled();
        QThread::msleep(5);
    }
    // Reached only if no cancellation came within the bound.
    return {};
}

TEST(JobSlot, RunsOneJobAndLetsGoOfItBeforeItsLastHandler) {
    QObject feature;
    // The slot takes its object name and becomes a child of feature. The findChild lookup on the
    // next line relies on both.
    JobSlot slot(QStringLiteral("exportJob"), JobSlot::OnClose::AskThenStop, &feature);
    EXPECT_EQ(feature.findChild<JobSlot*>(QStringLiteral("exportJob")), &slot);
    EXPECT_EQ(slot.on_close(), JobSlot::OnClose::AskThenStop);
    EXPECT_FALSE(slot.running());

    QSemaphore release;
    QStringList events;
    // The finished handler records whether the slot still reports running while it runs. The
    // expected plain "finished" on the last line shows the slot has let go of the worker before
    // its last handler is called.
    const quint64 generation = slot.start(
        held_job(release, 3), QString(),
        {.status = [&](const QString& text) { events << QStringLiteral("status:") + text; },
         .done = [&](const QVariant& result) { events << QStringLiteral("done:") + result.toString(); },
         .finished =
             [&] {
                 events << (slot.running() ? QStringLiteral("finished, held") : QStringLiteral("finished"));
             }});
    EXPECT_TRUE(slot.running());
    EXPECT_TRUE(slot.busy());
    EXPECT_TRUE(slot.is_current(generation));
    // A QPointer becomes null when the Worker is deleted, which lets wait_until below see the
    // deletion without touching freed memory.
    const QPointer<Worker> job = slot.findChild<Worker*>();
    ASSERT_TRUE(job);
    release.release();
    // wait_until keeps the event loop turning, so the worker's signals, queued from its own
    // thread, reach the handlers here.
    ASSERT_TRUE(wait_until([&] { return !job; })) << "deleted once finished";
    EXPECT_FALSE(slot.running());
    EXPECT_FALSE(slot.busy());
    EXPECT_EQ(events, (QStringList{QStringLiteral("status:working"), QStringLiteral("done:3"),
                                   QStringLiteral("finished")}));
}

TEST(JobSlot, NewerStartsAndInvalidationMakeOlderResultsStale) {
    QObject feature;
    JobSlot slot(QStringLiteral("sizeJob"), JobSlot::OnClose::Leave, &feature);
    QSemaphore release_first;
    QSemaphore release_second;
    QSemaphore release_third;
    QStringList outcomes;
    // Each call builds handlers tagged with a name. outcomes is captured by reference, so every
    // job appends to one shared list in the order its ending is delivered.
    const auto handlers = [&](const QString& name) {
        return JobHandlers{
            .done =
                [&outcomes, name](const QVariant& result) {
                    outcomes << name + QStringLiteral(" done:") + result.toString();
                },
            .failed = [&outcomes, name](const QString&) { outcomes << name + QStringLiteral(" failed"); },
            .stale = [&outcomes, name] { outcomes << name + QStringLiteral(" stale"); }};
    };
    // Neither job has ended when the second starts. The first keeps running beside it, and only
    // its generation stops being current.
    const quint64 first =
        slot.start(held_job(release_first, 1), QString(), handlers(QStringLiteral("first")));
    const quint64 second =
        slot.start(held_job(release_second, 2), QString(), handlers(QStringLiteral("second")));
    EXPECT_FALSE(slot.is_current(first));
    EXPECT_TRUE(slot.is_current(second));

    // The older job ends first, stale, and leaves the newer one in the slot.
    release_first.release();
    // One outcome, "first stale", shows that the first job's result was dropped. running() stays
    // true because the second job still occupies the slot.
    ASSERT_TRUE(wait_until([&] { return outcomes.size() == 1; }));
    EXPECT_TRUE(slot.running());

    // Something the newer job was started for changed while it ran.
    slot.invalidate();
    // invalidate moves the current generation on without starting anything, so the second job's
    // later result is reported as stale.
    EXPECT_FALSE(slot.is_current(second));
    release_second.release();
    ASSERT_TRUE(wait_until([&] { return outcomes.size() == 2 && !slot.running(); }));

    // A failure is dropped the same way; a current one gets through.
    slot.start([](const Worker::StatusFn&) -> QVariant { throw std::runtime_error("overtaken"); }, QString(),
               handlers(QStringLiteral("third")));
    // The failure signal is queued to this thread and can only be handled once wait_until runs the
    // event loop, which is after invalidate. The failure therefore arrives as stale, however soon
    // the job throws.
    slot.invalidate();
    ASSERT_TRUE(wait_until([&] { return outcomes.size() == 3 && !slot.running(); }));
    slot.start(held_job(release_third, 4), QString(), handlers(QStringLiteral("fourth")));
    release_third.release();
    ASSERT_TRUE(wait_until([&] { return outcomes.size() == 4 && !slot.running(); }));
    // Only the fourth job, started after the last invalidate and not followed by another start,
    // gets through to done.
    EXPECT_EQ(outcomes, (QStringList{QStringLiteral("first stale"), QStringLiteral("second stale"),
                                     QStringLiteral("third stale"), QStringLiteral("fourth done:4")}));
}

TEST(JobSlot, StopCancelsAndWaitsButGivesUpOnAJobThatDoesNotListen) {
    QObject feature;
    JobSlot slot(QStringLiteral("loadJob"), JobSlot::OnClose::AskThenStop, &feature);
    bool canceled = false;
    // until_cancelled ends only through cancellation. stop asks it to cancel and waits up to 5000
    // ms, returning true once the worker has stopped.
    slot.start(until_cancelled, QString(), {.canceled = [&] { canceled = true; }});
    EXPECT_TRUE(slot.stop(5000));
    EXPECT_FALSE(slot.running());
    // The canceled handler is delivered through the event loop, so it is awaited rather than
    // checked at once.
    ASSERT_TRUE(wait_until([&] { return canceled; }));

    std::atomic<bool> release{false};
    slot.start(
        [&release](const Worker::StatusFn&) {
            // This loop has no cancellation point, so a cancel request has no effect on it.
            while (!release) {
                QThread::msleep(5);
            }
            return QVariant();
        },
        QString(), {});
    // After waiting 50 ms, stop returns false and leaves the job running in the slot.
    EXPECT_FALSE(slot.stop(50)) << "no cancellation point: still running after the wait";
    EXPECT_TRUE(slot.running());
    // Setting the atomic lets the job return, so no worker thread outlives the test.
    release = true;
    ASSERT_TRUE(wait_until([&] { return !slot.running(); }));
}

TEST(JobSlot, GoingAwayLeavesARunningJobToEndOnItsOwn) {
    bool handled = false;
    QPointer<Worker> job;
    {
        QObject feature;
        // The slot is owned by feature and is destroyed with it at the end of the block, while the
        // job is still inside its loop.
        auto* slot = new JobSlot(QStringLiteral("scanJob"), JobSlot::OnClose::Leave, &feature);
        slot->start(until_cancelled, QString(), {.finished = [&] { handled = true; }});
        job = slot->findChild<Worker*>();
        ASSERT_TRUE(job);
    } // the feature and its slot go while the job runs
    // The worker survives its slot. It is detached from its parent instead of being destroyed
    // while its thread runs.
    ASSERT_TRUE(job) << "the job is not destroyed under its own thread";
    EXPECT_EQ(job->parent(), nullptr);
    // until_cancelled ends only when cancelled, so this deletion shows the orphaned worker was
    // asked to stop and was deleted after it ended.
    ASSERT_TRUE(wait_until([&] { return !job; })) << "asked to stop, and deleted once it has";
    EXPECT_FALSE(handled) << "no handler runs once its feature is gone";
    // running_count is a static count of live workers, and it is back to zero once the orphan is
    // gone.
    EXPECT_EQ(Worker::running_count(), 0);
}

} // namespace
} // namespace qb
