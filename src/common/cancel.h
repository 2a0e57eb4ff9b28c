#pragma once

namespace qb {

// A cancellation point: throws OperationCancelled when the calling thread has been asked to stop
// (QThread::requestInterruption), or when the whole program has been (request_program_cancel). A thread
// request does nothing on the GUI thread, so shared code may call this freely there.
void check_cancelled();

// Asks every cancellation point of the program, on every thread, the main thread included, to stop the
// work in progress: how the command-line program turns Ctrl-C, a hang-up or a termination request into
// a cancel. Safe to call from a signal handler. There is no way back: the program is ending.
void request_program_cancel() noexcept;
bool program_cancel_requested() noexcept;

} // namespace qb
