// The data socket's lifetime, shared by the engine (which opens, reads and
// closes it), the serial loop (which sends on it and asks whether a
// connection is up) and terminate (which closes it from the signal thread).
//
// A user takes a Use before touching the descriptor and keeps it while it
// sends, waits or receives. Closing first marks the socket as closing (no new
// Use is given) and shuts the socket down, which wakes every user blocked on
// it; the descriptor itself is closed by whoever lets go of it last. So no thread ever sends on,
// waits on or closes a number that has been closed and handed out again, and nothing waits for a
// lock: one atomic word holds descriptor, user count and the closing mark, and no step waits for
// another thread.
#pragma once

#include <utility>

#include <cstdint>

namespace data_socket {

// The number of one connection: each install takes the next (wrapping, never
// 0). What the serial loop gathered for one connection is compared with the
// current one, so it never reaches the next. 0: no connection.
using Connection = uint16_t;

// A hold on the open data socket; move-only, lets go in its destructor.
class Use {
 public:
  Use() = default;
  Use(Use&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), connection_(std::exchange(other.connection_, 0)) {}
  Use& operator=(Use&& other) noexcept;
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  ~Use();

  [[nodiscard]] int fd() const { return fd_; }
  [[nodiscard]] Connection connection() const { return connection_; }
  explicit operator bool() const { return fd_ > 0; }
  // False once the socket is being closed; the descriptor stays valid for
  // this holder until it lets go.
  [[nodiscard]] bool open() const;

 private:
  friend Use acquire();
  Use(int fd, Connection connection) : fd_(fd), connection_(connection) {}
  int fd_ = -1;
  Connection connection_ = 0;
};

// A hold on the data socket, or an empty Use when there is none or it is
// closing.
Use acquire();

// The open connection's number, or 0 while there is none (or it is closing):
// the serial loop's data mode while it is not 0.
Connection current();
// The descriptor as the shutdown lines show it: the open socket, -1 once one
// has been closed, 0 before the first.
int shown_fd();

// Makes `fd` the data socket (taking ownership) under a new connection
// number. A socket still being closed is waited for first,
// while `keep_waiting()` says so; when it says no, `fd` is closed and false
// is returned.
bool install(int fd, bool (*keep_waiting)());

}  // namespace data_socket

// Closes the data socket when there is one: shuts it down both ways at once
// (waking any thread waiting on it); the descriptor is closed as soon as no
// thread holds it. Any thread may call it, terminate among them.
void close_data_socket();
