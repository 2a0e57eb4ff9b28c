/*
 * Implements cancellation points. A process-wide atomic flag is set by request_program_cancel and
 * checked first by check_cancelled. After that, check_cancelled checks the current thread's
 * interruption request, unless that thread is the application's own thread.
 */
#include "common/cancel.h"

#include "common/error.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>

namespace qb {
namespace {

// Lock-free, so that a signal handler may set it.
std::atomic<bool> program_cancel{false};
static_assert(std::atomic<bool>::is_always_lock_free);

} // namespace

void request_program_cancel() noexcept {
    program_cancel.store(true);
}

bool program_cancel_requested() noexcept {
    return program_cancel.load();
}

void check_cancelled() {
    if (program_cancel_requested()) {
        throw OperationCancelled();
    }
    QThread* current = QThread::currentThread();
    if (current == nullptr) {
        return;
    }
    // The application's thread ignores interruption requests; only the program-wide flag stops it.
    if (auto* app = QCoreApplication::instance(); app != nullptr && app->thread() == current) {
        return;
    }
    if (current->isInterruptionRequested()) {
        throw OperationCancelled();
    }
}

} // namespace qb
