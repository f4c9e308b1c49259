// The data socket's lifetime, shared by the engine (which opens, reads and
// closes it), the serial loop (which sends on it) and terminate (which closes
// it from any thread, possibly inside a signal handler).
//
// A user takes a Use before touching the descriptor and keeps it while it
// sends, waits or receives. Closing first marks the socket as closing (no new
// Use is given), publishes -1 in net_info.sockaddr.sockfd and shuts the socket
// down, which wakes every user blocked on it; the descriptor itself is closed
// by whoever lets go of it last. So no thread ever sends on, waits on or
// closes a number that has been closed and handed out again, and nothing
// waits for a lock: one atomic word holds descriptor, user count and the
// closing mark, and every step is async-signal-safe.
#pragma once

#include <utility>

namespace data_socket {

// A hold on the open data socket; move-only, lets go in its destructor.
class Use {
 public:
  Use() = default;
  Use(Use&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Use& operator=(Use&& other) noexcept;
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  ~Use();

  [[nodiscard]] int fd() const { return fd_; }
  explicit operator bool() const { return fd_ > 0; }
  // False once the socket is being closed; the descriptor stays valid for
  // this holder until it lets go.
  [[nodiscard]] bool open() const;

 private:
  friend Use acquire();
  explicit Use(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// A hold on the data socket, or an empty Use when there is none or it is
// closing.
Use acquire();

// Makes `fd` the data socket (taking ownership) and publishes it in
// net_info.sockaddr.sockfd. A socket still being closed is waited for first,
// while `keep_waiting()` says so; when it says no, `fd` is closed and false
// is returned.
bool install(int fd, bool (*keep_waiting)());

}  // namespace data_socket
