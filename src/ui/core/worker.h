#pragma once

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

} // namespace qb
