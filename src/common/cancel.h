#pragma once

namespace qb {

// A cancellation point: throws OperationCancelled when the calling thread has been asked to stop
// (QThread::requestInterruption). Does nothing on the GUI thread, so shared code may call it freely.
void check_cancelled();

} // namespace qb
