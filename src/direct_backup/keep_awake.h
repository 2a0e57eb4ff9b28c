#pragma once

// Keeps the computer from sleeping while a backup runs. Windows: the calling thread's execution
// state (so both calls come from one thread). Linux: a sleep and idle inhibitor of the login manager,
// held until it is released.
namespace qb {

// True when the system accepted; false without a way to ask (no system bus, no login manager).
bool enable_keep_awake();
// Releases what enable_keep_awake took; true when the system accepted.
bool disable_keep_awake();

} // namespace qb
