// sergate's status socket: a local stream socket at "/var/run/sergate.sock"
// (under DEVICE_ROOT), 0600, answered only to a client of sergate's own user.
// The engine thread answers it from the waits it makes anyway: the listening
// socket is one more descriptor in them, so an idle gateway wakes no more
// often than without it, and nothing runs while nobody asks.
//
// One request line per connection ("status\n" or "restart\n"), one answer,
// then the close. A client that sends nothing, or reads nothing, holds the
// engine for at most the short deadlines below.
#pragma once

#include <poll.h>

#include <span>

#include "gateway_status_lines.h"

namespace status_socket {

// How long a client may take to send its request, and to take the answer.
constexpr int request_deadline_ms = 200;
constexpr int answer_deadline_ms = 200;

// What to answer.
enum class Reply {
  status,      // the status lines
  restarting,  // "restarting=1", then sergate ends as on SIGTERM
  refused,     // "refused=1": another user
  unknown,     // "error=unknown request"
  none,        // no complete request before the deadline: close without a word
};
Reply reply_to(gatestatus::StatusRequest request, bool same_user);

// Start-up, before the threads: removes a stale socket and listens anew.
// False (the reason logged) when it cannot; sergate then runs without it.
bool open_listener();

// The calling thread (the engine's) answers the socket in its waits.
void answer_in_this_thread();

// poll() for the engine: the same descriptors and timeout, but on the
// answering thread the status socket is watched too and served at once,
// and the wait goes on for what is left of the timeout. Returns as poll()
// does, for `watched` alone.
int engine_poll(std::span<pollfd> watched, int timeout_ms);

}  // namespace status_socket
