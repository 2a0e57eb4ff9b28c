/*
 * Tests Worker, a QThread that runs a job function on its own thread, passes the job a status
 * callback, and reports through the signals status, done, failed and canceled, followed by
 * QThread::finished. Recorder connects to all of these with itself as context, so each report is
 * logged in the order the test thread receives it. wait_finished runs the event loop until
 * finished arrives. The cases cover a normal result, failure text built as message, blank line,
 * then details, cancellation at check_cancelled or by throwing OperationCancelled, release of
 * captured state whatever the ending, and a job that never checks for cancellation.
 */
#include "common/cancel.h"
#include "common/error.h"
#include "support/event_loop.h"
#include "ui/core/worker.h"

#include <QSemaphore>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

namespace qb {
namespace {

using test::wait_until;

// Everything a worker reports, in the order the GUI thread sees it.
class Recorder : public QObject {
public:
    // The connections use this as their context, so the lambdas run on the test thread as queued
    // calls. The recorder must be built before start(), or early signals would be missed.
    explicit Recorder(Worker& worker) {
        connect(&worker, &Worker::status, this,
                [this](const QString& text) { events << QStringLiteral("status:") + text; });
        connect(&worker, &Worker::done, this,
                [this](const QVariant& result) { events << QStringLiteral("done:") + result.toString(); });
        // Only the word "failed" goes into events, so the expected lists stay fixed. The full text
        // is kept apart for the format checks.
        connect(&worker, &Worker::failed, this, [this](const QString& text) {
            events << QStringLiteral("failed");
            failure = text;
        });
        connect(&worker, &Worker::canceled, this, [this] { events << QStringLiteral("canceled"); });
        connect(&worker, &QThread::finished, this, [this] { events << QStringLiteral("finished"); });
    }
    // Returns false if finished has not arrived within wait_until's limit, which the tests turn
    // into an assertion failure.
    bool wait_finished() {
        return wait_until([this] { return events.contains(QStringLiteral("finished")); });
    }

    QStringList events;
    QString failure;
};

TEST(Worker, ReportsStatusThenResultThenFinished) {
    Worker worker([](const Worker::StatusFn& status) {
        status(QStringLiteral("Reading backup..."));
        status(QStringLiteral("Counting messages..."));
        return QVariant(42);
    });
    Recorder recorder(worker);
    worker.start();
    ASSERT_TRUE(recorder.wait_finished());
    EXPECT_EQ(recorder.events, (QStringList{QStringLiteral("status:Reading backup..."),
                                            QStringLiteral("status:Counting messages..."),
                                            QStringLiteral("done:42"), QStringLiteral("finished")}));
    // Once finished has been delivered, the static count of running workers is back to zero.
    EXPECT_EQ(Worker::running_count(), 0);
}

TEST(Worker, FailureCarriesMessageThenDetails) {
    struct Case {
        std::function<void()> raise;
        QString message;
        QStringList details;
    };
    // Each case pairs a throw with the first part of the failure text and some lines expected
    // after the blank line. An Error with an empty message becomes "Unknown error", and a thrown
    // int becomes a generic message with a note that it was not a standard exception.
    const Case cases[] = {
        {[] { throw Error(QStringLiteral("The backup's file list is damaged."), ErrorKind::InvalidData); },
         QStringLiteral("The backup's file list is damaged."),
         {QStringLiteral("Error type: qb::Error"), QStringLiteral("Error kind: invalid data"),
          QStringLiteral("While: reading the backup")}},
        {[] {
             throw Error(QStringLiteral("The update manifest signature could not be verified."),
                         QStringLiteral("The update signature length is invalid."));
         },
         QStringLiteral("The update manifest signature could not be verified."),
         {QStringLiteral("Cause: The update signature length is invalid."),
          QStringLiteral("Error type: qb::Error")}},
        {[] { throw std::runtime_error("disk on fire"); },
         QStringLiteral("disk on fire"),
         {QStringLiteral("Error type: std::runtime_error"), QStringLiteral("While: reading the backup")}},
        {[] { throw Error(QString()); },
         QStringLiteral("Unknown error"),
         {QStringLiteral("Error type: qb::Error")}},
        {[] { throw 7; },
         QStringLiteral("An unexpected error occurred."),
         {QStringLiteral("not a standard exception")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        // The second constructor argument is the activity text. The expected details show it as
        // "While: reading the backup" for the Error and std::runtime_error cases.
        Worker worker(
            [&c](const Worker::StatusFn& status) {
                status(QStringLiteral("Opening..."));
                c.raise();
                return QVariant();
            },
            QStringLiteral("reading the backup"));
        Recorder recorder(worker);
        worker.start();
        ASSERT_TRUE(recorder.wait_finished());
        EXPECT_EQ(recorder.events, (QStringList{QStringLiteral("status:Opening..."), QStringLiteral("failed"),
                                                QStringLiteral("finished")}));
        // The failure text is the message, a blank line, then the details. Requiring the blank
        // line at a position above 0 also requires a non-empty first part.
        const qsizetype blank = recorder.failure.indexOf(QStringLiteral("\n\n"));
        ASSERT_GT(blank, 0) << recorder.failure.toStdString();
        EXPECT_EQ(recorder.failure.left(blank), c.message);
        for (const QString& detail : c.details) {
            // Details are matched with contains on the text after the blank line, so their order
            // and any further lines are not checked.
            EXPECT_TRUE(recorder.failure.mid(blank + 2).contains(detail)) << recorder.failure.toStdString();
        }
    }
}

TEST(Worker, CancelStopsAtTheNextCancellationPoint) {
    // The counter is atomic because the worker thread increments it while the test thread reads it
    // at the end.
    std::atomic<int> steps{0};
    Worker worker([&steps](const Worker::StatusFn& status) {
        status(QStringLiteral("started"));
        for (int i = 0; i < 2000; ++i) {
            check_cancelled();
            ++steps;
            QThread::msleep(5);
        }
        return QVariant(QStringLiteral("ran to the end"));
    });
    Recorder recorder(worker);
    // The first status report triggers cancel() from the test thread. The job keeps running until
    // its next check_cancelled.
    QObject::connect(&worker, &Worker::status, &recorder, [&worker] { worker.cancel(); });
    worker.start();
    ASSERT_TRUE(recorder.wait_finished());
    EXPECT_EQ(recorder.events, (QStringList{QStringLiteral("status:started"), QStringLiteral("canceled"),
                                            QStringLiteral("finished")}));
    // Fewer than 2000 steps shows the loop was left early, not run through.
    EXPECT_LT(steps.load(), 2000);
}

TEST(Worker, OperationCancelledIsNeverAFailure) {
    // Here cancel() is never called. Throwing OperationCancelled alone produces canceled without
    // failed.
    Worker worker([](const Worker::StatusFn&) -> QVariant { throw OperationCancelled(); });
    Recorder recorder(worker);
    worker.start();
    ASSERT_TRUE(recorder.wait_finished());
    EXPECT_EQ(recorder.events, (QStringList{QStringLiteral("canceled"), QStringLiteral("finished")}));
}

TEST(Worker, LetsGoOfWhatTheJobHoldsWhenItEnds) {
    // Whatever ending: what the job captured (a loaded list, a workspace) is released by the time the
    // job has ended, while the worker object itself is still there.
    const std::function<QVariant()> endings[] = {
        [] { return QVariant(1); },
        []() -> QVariant { throw Error(QStringLiteral("Failed.")); },
        []() -> QVariant { throw OperationCancelled(); },
    };
    for (const auto& ending : endings) {
        // The shared int stands for what a real job captures. The weak_ptr watches it without
        // keeping it alive.
        auto held = std::make_shared<int>(7);
        const std::weak_ptr<int> watch = held;
        Worker worker([held = std::move(held), ending](const Worker::StatusFn&) { return ending(); });
        worker.start();
        // QThread::wait needs no event loop, and no signals are checked. The expired check runs
        // while the Worker object is still in scope, so the job's captures must already have been
        // released.
        ASSERT_TRUE(worker.wait(5000));
        EXPECT_TRUE(watch.expired());
    }
}

TEST(Worker, JobWithoutCancellationPointRunsToItsEnd) {
    Worker worker([](const Worker::StatusFn& status) {
        status(QStringLiteral("started"));
        // A plain sleep with no cancellation point: the cancel sent on the status report is
        // ignored, and the job ends with done:1.
        QThread::msleep(100);
        return QVariant(1);
    });
    Recorder recorder(worker);
    QObject::connect(&worker, &Worker::status, &recorder, [&worker] { worker.cancel(); });
    worker.start();
    ASSERT_TRUE(recorder.wait_finished());
    EXPECT_EQ(recorder.events, (QStringList{QStringLiteral("status:started"), QStringLiteral("done:1"),
                                            QStringLiteral("finished")}));
}

} // namespace
} // namespace qb
