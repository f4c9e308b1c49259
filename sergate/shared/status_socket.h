// sergate's status socket: a local stream socket at "/run/sergate/sergate.sock"
// (under DEVICE_ROOT), 0600, answered only to a client of sergate's own user.
// A thread of its own ("sergate-status") serves it, so that no status client,
// however slow or silent, ever holds up the data path, and a data path that
// waits (a stalled serial line) never leaves the socket unanswered. The
// thread reads only atomics (the status counters); a restart request goes
// the way of a SIGTERM. Idle, it waits for a knock or its stop and nothing
// else: it never wakes on a timer.
//
// One request line per connection ("status\n" or "restart\n"), one answer,
// then the close. A few clients are served at once, each with the short
// deadlines of status_exchange.h; a client that sends or reads nothing is
// closed at its deadline.
#pragma once

#include "status_exchange.h"

namespace status_socket {

// Start-up, before the threads, with the instance lock held (so a socket
// found at the path is one an earlier sergate left): removes it and listens
// anew. False (the reason logged) when it cannot; sergate then runs without.
bool open_listener();

// Starts the thread that serves the listener; false (the reason logged) when
// there is no listener or the thread cannot start.
bool start_thread();

// Shutdown: wakes the thread, waits for its end at most stop_wait_ms, and
// removes the socket (the instance lock is still held: nobody else's).
constexpr int stop_wait_ms = 500;
void stop_thread();

}  // namespace status_socket
