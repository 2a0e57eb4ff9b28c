#pragma once

#include <QString>
#include <functional>

namespace qb::test {

// Runs fn on a worker thread that has already been asked to stop, so that the first cancellation point
// it reaches throws, and tells how fn ended: "canceled", "returned", or the message of another exception.
QString outcome_when_cancelled(const std::function<void()>& fn);

} // namespace qb::test
