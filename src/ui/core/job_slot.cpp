/*
 * Runs a feature's background jobs with one current at a time and routes their signals to the
 * handlers given at start. Each start raises a generation counter that the done and failed lambdas
 * capture; deliver compares it with the slot's counter, so a result from an older start, or from
 * before invalidate, goes to stale. current_ follows the newest worker until its finished signal.
 * Workers are children of the slot, so stop and the destructor find them.
 */
#include "ui/core/job_slot.h"

#include <utility>

namespace qb {

JobSlot::JobSlot(const QString& name, OnClose on_close, QObject* parent)
    : QObject(parent), on_close_(on_close) {
    setObjectName(name);
}

JobSlot::~JobSlot() {
    // A job nobody waited for must neither hold up nor crash the exit: it is asked to stop and left to
    // end on its own, belonging to no one and deleting itself once its thread has ended.
    for (Worker* job : findChildren<Worker*>(Qt::FindDirectChildrenOnly)) {
        if (job->isRunning()) {
            job->cancel();
            // Without unparenting, the slot's own deletion of its children would run ~Worker,
            // which waits for the thread.
            job->setParent(nullptr);
            connect(job, &QThread::finished, job, &QObject::deleteLater);
        }
    }
}

quint64 JobSlot::start(Worker::Job job, const QString& context, JobHandlers handlers) {
    auto* worker = new Worker(std::move(job), context, this);
    const quint64 generation = ++generation_;
    if (handlers.status) {
        connect(worker, &Worker::status, this, handlers.status);
    }
    connect(
        worker, &Worker::done, this,
        [this, generation, done = std::move(handlers.done), stale = handlers.stale](const QVariant& result) {
            deliver(
                generation, [&] { done(result); }, done != nullptr, stale);
        });
    connect(
        worker, &Worker::failed, this,
        [this, generation, failed = std::move(handlers.failed), stale = handlers.stale](const QString& text) {
            deliver(
                generation, [&] { failed(text); }, failed != nullptr, stale);
        });
    if (handlers.canceled) {
        connect(worker, &Worker::canceled, this, handlers.canceled);
    }
    connect(worker, &QThread::finished, this, [this, worker, finished = std::move(handlers.finished)] {
        // An older worker that finishes after a newer start leaves current_ on the newer one.
        if (current_ == worker) {
            current_ = nullptr;
        }
        if (finished) {
            finished();
        }
        // The worker is still emitting finished here, so it is deleted later from the event loop
        // rather than at once.
        worker->deleteLater();
    });
    current_ = worker;
    worker->start();
    return generation;
}

void JobSlot::deliver(quint64 generation, const std::function<void()>& outcome, bool wanted,
                      const std::function<void()>& stale) const {
    if (!is_current(generation)) {
        if (stale) {
            stale();
        }
    } else if (wanted) {
        outcome();
    }
}

bool JobSlot::running() const {
    return current_ && current_->isRunning();
}

void JobSlot::cancel() {
    if (current_) {
        current_->cancel();
    }
}

void JobSlot::invalidate() {
    ++generation_;
}

bool JobSlot::stop(int wait_ms) {
    const QList<Worker*> jobs = findChildren<Worker*>(Qt::FindDirectChildrenOnly);
    // Every job is asked to stop before any wait, so they wind down together rather than one after
    // another.
    for (Worker* job : jobs) {
        job->cancel();
    }
    bool stopped = true;
    for (Worker* job : jobs) {
        // A job whose thread has already ended counts as stopped without waiting.
        if (job->isRunning() && !job->wait(wait_ms)) {
            stopped = false;
        }
    }
    return stopped;
}

} // namespace qb
