#include "status_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "daemon_exports.h"
#include "status_counters.h"
#include "status_socket_address.h"
#include "unique_fd.h"

namespace status_socket {
namespace {

std::atomic<int> listen_fd{-1};
// Only the engine thread serves; the serial loop's waits go through the same
// socket helpers and must not.
thread_local bool answering_thread = false;

// The most descriptors a wait of the engine watches, with the status socket.
constexpr std::size_t most_watched = 8;

int64_t monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool wait_for(int fd, short events, int64_t deadline) {
  for (;;) {
    const int64_t left = deadline - monotonic_ms();
    if (left <= 0) {
      return false;
    }
    pollfd one{fd, events, 0};
    const int ready = ::poll(&one, 1, static_cast<int>(left));
    if (ready > 0) {
      return true;
    }
    if (ready < 0 && errno != EINTR) {
      return false;
    }
  }
}

bool same_user(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::geteuid();
}

gatestatus::StatusRequest read_request(int fd) {
  std::array<char, gatestatus::status_request_max> received{};
  std::size_t len = 0;
  const int64_t deadline = monotonic_ms() + request_deadline_ms;
  for (;;) {
    const gatestatus::StatusRequest request =
        gatestatus::parse_status_request({received.data(), len});
    if (request != gatestatus::StatusRequest::partial) {
      return request;
    }
    if (!wait_for(fd, POLLIN, deadline)) {
      return gatestatus::StatusRequest::partial;
    }
    const ssize_t n = ::recv(fd, received.data() + len, received.size() - len, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
      return gatestatus::StatusRequest::partial;  // gone before the end of its line
    }
    len += n > 0 ? static_cast<std::size_t>(n) : 0;
  }
}

void send_answer(int fd, std::string_view answer) {
  const int64_t deadline = monotonic_ms() + answer_deadline_ms;
  while (!answer.empty()) {
    const ssize_t n = ::send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      answer.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno != EINTR &&
               ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait_for(fd, POLLOUT, deadline))) {
      return;  // gone, or not reading: the rest is dropped
    }
  }
}

// One client: its request, the answer, the close. False when no client
// could be taken although one knocked (out of descriptors, say).
bool serve_one(int listener) {
  const UniqueFd client{::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)};
  if (!client.ok()) {
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED;
  }
  const bool allowed = same_user(client.get());
  // Another user's request is not even read.
  const Reply reply =
      reply_to(allowed ? read_request(client.get()) : gatestatus::StatusRequest::unknown, allowed);
  switch (reply) {
    case Reply::status: {
      gatestatus::GatewayStatus status;
      gateway_status::fill(status);
      std::array<char, gatestatus::status_answer_max> lines{};
      send_answer(client.get(), {lines.data(), gatestatus::format_status_lines(status, lines)});
      break;
    }
    case Reply::restarting:
      send_answer(client.get(), "restarting=1\n");
      break;
    case Reply::refused:
      send_answer(client.get(), "refused=1\n");
      break;
    case Reply::unknown:
      send_answer(client.get(), "error=unknown request\n");
      break;
    case Reply::none:
      break;
  }
  if (reply == Reply::restarting) {
    // The signal thread takes it as it takes the supervisor's SIGTERM.
    ORLUNE_printf("Restart asked on the status socket");
    ::kill(::getpid(), SIGTERM);
  }
  return true;
}

}  // namespace

Reply reply_to(gatestatus::StatusRequest request, bool same_user) {
  if (!same_user) {
    return Reply::refused;
  }
  switch (request) {
    case gatestatus::StatusRequest::status:
      return Reply::status;
    case gatestatus::StatusRequest::restart:
      return Reply::restarting;
    case gatestatus::StatusRequest::unknown:
      return Reply::unknown;
    case gatestatus::StatusRequest::partial:
      break;
  }
  return Reply::none;
}

bool open_listener() {
  const gatestatus::StatusSocketAddress address;
  if (!address.ok()) {
    ORLUNE_printf("Status socket: no such folder, or a path too long");
    return false;
  }
  UniqueFd fd{::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
  if (!fd.ok()) {
    std::perror("Status socket");
    return false;
  }
  // A socket left by an earlier sergate (a power cut, a kill) is replaced;
  // anything else at that path is left alone and the bind then fails.
  struct stat old {};
  if (::lstat(address.path(), &old) == 0 && S_ISSOCK(old.st_mode)) {
    ::unlink(address.path());
  }
  // Created with no access for group and others, never looser for a moment.
  const mode_t before = ::umask(0177);
  const int bound = ::bind(fd.get(), address.get(), address.size());
  ::umask(before);
  if (bound != 0 || ::listen(fd.get(), 4) != 0) {
    std::perror("Status socket");
    return false;
  }
  listen_fd.store(fd.release());
  return true;
}

void answer_in_this_thread() { answering_thread = true; }

int engine_poll(std::span<pollfd> watched, int timeout_ms) {
  const int listener = answering_thread ? listen_fd.load() : -1;
  if (listener < 0 || watched.size() >= most_watched) {
    return ::poll(watched.data(), watched.size(), timeout_ms);
  }
  const int64_t deadline = timeout_ms >= 0 ? monotonic_ms() + timeout_ms : -1;
  std::array<pollfd, most_watched> all{};
  for (;;) {
    std::copy(watched.begin(), watched.end(), all.begin());
    all[watched.size()] = {listener, POLLIN, 0};
    int left = -1;
    if (deadline >= 0) {
      left = static_cast<int>(std::max<int64_t>(deadline - monotonic_ms(), 0));
    }
    const int ready = ::poll(all.data(), watched.size() + 1, left);
    for (std::size_t i = 0; i < watched.size(); ++i) {
      watched[i].revents = all[i].revents;
    }
    const bool asked = ready > 0 && all[watched.size()].revents != 0;
    if (!asked) {
      return ready;
    }
    if (!serve_one(listener)) {
      // The knock stays until it is taken: waiting on for the caller's
      // descriptors alone keeps the wait from spinning on it.
      return ::poll(watched.data(), watched.size(), left);
    }
    if (ready > 1) {
      return ready - 1;  // something of the caller's is ready too
    }
    if (left == 0) {
      return 0;
    }
  }
}

}  // namespace status_socket
