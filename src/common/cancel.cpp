#include "common/cancel.h"

#include "common/error.h"

#include <QCoreApplication>
#include <QThread>

namespace qb {

void check_cancelled() {
    QThread* current = QThread::currentThread();
    if (current == nullptr) {
        return;
    }
    if (auto* app = QCoreApplication::instance(); app != nullptr && app->thread() == current) {
        return;
    }
    if (current->isInterruptionRequested()) {
        throw OperationCancelled();
    }
}

} // namespace qb
