#pragma once

#include <functional>

class QObject;

// Keeps the computer from sleeping while a backup runs. Windows: the calling thread's execution
// state (so both calls come from one thread). Linux: a sleep and idle inhibitor of the login manager,
// held until it is released.
namespace qb {

// True when the system accepted; false without a way to ask (no system bus, no login manager). On Linux
// this waits for the login manager, up to 5 seconds.
bool enable_keep_awake();
// Releases what enable_keep_awake took; true when the system accepted. Never waits.
bool disable_keep_awake();

// The same request without blocking the calling thread, which runs an event loop (the window's): done
// receives whether the system accepted, on the thread of context, once it has answered. On Windows that
// is at once (the setting belongs to the calling thread); on Linux the login manager is asked on a thread
// of the pool. Nothing is called once context is gone, and an answer that comes after disable_keep_awake()
// was called does not keep the computer awake.
void request_keep_awake(QObject* context, std::function<void(bool)> done);

} // namespace qb
