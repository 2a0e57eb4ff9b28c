#pragma once

#include "ui/core/worker.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <functional>

namespace qb {

// What the GUI thread does with a job's signals; any of them may be left empty.
struct JobHandlers {
    std::function<void(const QString& text)> status;
    // The outcome of a job whose result is still current.
    std::function<void(const QVariant& result)> done;
    std::function<void(const QString& text)> failed;
    std::function<void()> canceled;
    // Instead of done or failed, for a job that was overtaken (a newer start, or invalidate()) before
    // it ended: its result is dropped.
    std::function<void()> stale;
    // Last, once the thread has ended and the slot no longer holds the job.
    std::function<void()> finished;
};

// The place where a feature runs one kind of background job: start, cancel, whether it runs, whether
// a result is still current, and what closing the window does with it. Every start takes a new
// generation; invalidate() makes the results of every job started so far stale, and the result of a
// stale job goes to its stale handler instead of done or failed: nothing computed for a selection the
// user has since changed reaches the page. Jobs belong to the slot: when the
// slot goes (with its feature), a job that still runs is asked to stop and left to end on its own, and
// none of its handlers runs any more.
class JobSlot : public QObject {
    Q_OBJECT
public:
    // What closing the window does while a job of this slot runs.
    enum class OnClose {
        Leave,       // nothing: the job touches nothing the close removes
        Stop,        // stopped without asking, before the loaded data goes
        AskThenStop, // the user's own work: the close asks first, then stops it and waits
    };

    // name is the slot's object name, by which tests and the close find it.
    JobSlot(const QString& name, OnClose on_close, QObject* parent);
    ~JobSlot() override;
    JobSlot(const JobSlot&) = delete;
    JobSlot& operator=(const JobSlot&) = delete;

    // Starts the job as the slot's current one and returns its generation. A job started before that
    // still runs goes on to its end, stale.
    // context names the job in the technical details of a failure. When the job has finished, the slot
    // lets go of it before handlers.finished runs.
    quint64 start(Worker::Job job, const QString& context, JobHandlers handlers);

    // Whether the current job's thread still runs.
    bool running() const;
    // Whether the slot holds a job: from its start until its finished handler has run.
    bool busy() const { return !current_.isNull(); }
    // Asks the current job to stop at its next cancellation point.
    void cancel();
    // Results of every job started so far are no longer current.
    void invalidate();
    // Whether a result of the job started at that generation still counts.
    bool is_current(quint64 generation) const { return generation == generation_; }
    quint64 generation() const { return generation_; }

    OnClose on_close() const { return on_close_; }
    // Asks every job of the slot to stop, then waits for each up to wait_ms (on the calling thread);
    // true when none runs any more.
    bool stop(int wait_ms);

private:
    // Hands a job's outcome on: to the outcome handler while current (when there is one), else to stale.
    void deliver(quint64 generation, const std::function<void()>& outcome, bool wanted,
                 const std::function<void()>& stale) const;

    OnClose on_close_;
    QPointer<Worker> current_;
    quint64 generation_ = 0;
};

} // namespace qb
