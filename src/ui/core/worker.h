#pragma once

#include <QPointer>
#include <QString>
#include <QThread>
#include <QVariant>
#include <atomic>
#include <functional>

namespace qb {

// Runs one slow job on a thread of its own. The job gets a status callback and returns its result; it
// calls check_cancelled() between steps so that cancel() can stop it. Signals arrive on the GUI thread
// in the order they were sent: any number of status texts, then exactly one of done, failed or
// canceled, then QThread::finished. The job (with everything it captured) is destroyed on the job's
// thread as soon as it has ended, before finished.
class Worker : public QThread {
    Q_OBJECT
public:
    using StatusFn = std::function<void(QString)>;
    using Job = std::function<QVariant(const StatusFn& status)>;

    // context names the job in the technical details of a failure ("building the conversation list").
    explicit Worker(Job job, QString context = QString(), QObject* parent = nullptr);
    // Blocks until a still-running job ends; owners detach running workers before that can happen.
    ~Worker() override;

    // Asks the job to stop at its next cancellation point.
    void cancel();

    // Jobs currently running in this process, over all workers.
    static int running_count();

signals:
    void done(const QVariant& result);
    // The error's message, a blank line, then technical details of where it arose.
    void failed(const QString& text);
    void status(const QString& text);
    void canceled();

protected:
    void run() override;

private:
    Job job_;
    QString context_;
    static std::atomic<int> running_;
};

// What the GUI thread does with a job's signals; any of them may be left empty.
struct JobHandlers {
    std::function<void(const QString& text)> status;
    std::function<void(const QVariant& result)> done;
    std::function<void(const QString& text)> failed;
    std::function<void()> canceled;
    // Last, once the thread has ended and the slot no longer holds the job.
    std::function<void()> finished;
};

// Whether slot holds a job whose thread is still running.
inline bool running(const QPointer<Worker>& slot) {
    return slot && slot->isRunning();
}

// Starts a job the usual way: the worker belongs to owner (the window, whose closing finds its jobs
// there), its signals are handled in receiver's context (nothing arrives once receiver is gone), and
// slot holds it while it runs. When it has finished, the slot is cleared if it still holds this job,
// handlers.finished runs, and the worker is deleted.
Worker* start_job(QPointer<Worker>& slot, QObject* owner, QObject* receiver, Worker::Job job,
                  const QString& context, JobHandlers handlers);

} // namespace qb
