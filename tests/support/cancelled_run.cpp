#include "support/cancelled_run.h"

#include "common/error.h"

#include <QThread>
#include <gtest/gtest.h>

namespace qb::test {

QString outcome_when_cancelled(const std::function<void()>& fn) {
    QString outcome;
    QThread* thread = QThread::create([&] {
        QThread::currentThread()->requestInterruption();
        try {
            fn();
            outcome = QStringLiteral("returned");
        } catch (const OperationCancelled&) {
            outcome = QStringLiteral("canceled");
        } catch (const std::exception& error) {
            outcome = error_message(error);
        }
    });
    thread->start();
    EXPECT_TRUE(thread->wait(120000)) << "the canceled work did not stop";
    delete thread;
    return outcome;
}

} // namespace qb::test
