#pragma once

#include <functional>

namespace qb::test {

// Runs the event loop until the condition holds or the time is up; returns whether it holds.
bool wait_until(const std::function<bool()>& condition, int timeout_ms = 10000);
// Runs the event loop for a while.
void pump(int ms);

} // namespace qb::test
