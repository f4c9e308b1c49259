#include "status_socket.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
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
#include <cstring>
#include <string_view>

#include "clocks.h"
#include "daemon_exports.h"
#include "device_path.h"
#include "status_counters.h"
#include "status_socket_address.h"
#include "unique_fd.h"

namespace status_socket {
namespace {

// Written at start-up before the thread exists; the thread and stop_thread
// only read them. A stop may come during start-up: socket_path is read only
// once listen_fd, stored after it, shows a listener.
std::atomic<int> listen_fd{-1};
std::atomic<int> wake_fd{-1};  // an eventfd: stop_thread raises it
std::array<char, device::max_path> socket_path{};
pthread_t thread{};
std::atomic<bool> thread_started{false};

// How long the listener rests after an accept that failed for want of
// descriptors: the knock stays queued, and watching it at once would spin.
constexpr int accept_rest_ms = 100;

using basics::monotonic_ms;

bool same_user(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::geteuid();
}

// The clients in their slots, and the I/O of their exchanges.
class StatusServer {
 public:
  StatusServer(int listener, int wake) : listener_(listener), wake_(wake) {}

  void run() {
    for (;;) {
      std::array<pollfd, most_clients + 2> watched{};
      const int64_t now = monotonic_ms();
      const bool room = std::any_of(exchanges_.begin(), exchanges_.end(), [](const Exchange& e) {
        return e.stage() == Exchange::Stage::free;
      });
      const bool resting = rest_until_ms_ > now;
      watched[0] = {wake_, POLLIN, 0};
      watched[1] = {room && !resting ? listener_ : -1, POLLIN, 0};
      for (std::size_t i = 0; i < most_clients; ++i) {
        const Exchange::Stage stage = exchanges_[i].stage();
        const auto events = static_cast<short>(stage == Exchange::Stage::reading   ? POLLIN
                                               : stage == Exchange::Stage::writing ? POLLOUT
                                                                                   : 0);
        watched[i + 2] = {events != 0 ? clients_[i].get() : -1, events, 0};
      }
      const int timeout = wait_ms(exchanges_, resting ? rest_until_ms_ : 0, now);
      const int ready = ::poll(watched.data(), watched.size(), timeout);
      if (ready < 0 && errno != EINTR) {
        std::perror("Status socket wait");
        return;
      }
      if (watched[0].revents != 0) {
        return;  // sergate is stopping
      }
      const int64_t after = monotonic_ms();
      for (std::size_t i = 0; i < most_clients; ++i) {
        if (watched[i + 2].revents != 0) {
          advance(i, after);
        }
        if (exchanges_[i].expired(after)) {
          close_client(i);  // silent, or not reading: dropped without more
        }
      }
      if (watched[1].revents != 0) {
        take_newcomers(after);
      }
    }
  }

 private:
  void take_newcomers(int64_t now) {
    for (std::size_t i = 0; i < most_clients; ++i) {
      if (exchanges_[i].stage() != Exchange::Stage::free) {
        continue;
      }
      UniqueFd client{::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)};
      if (!client.ok()) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          rest_until_ms_ = now + accept_rest_ms;
        }
        return;  // nobody else waits (or a knock went away)
      }
      clients_[i] = std::move(client);
      exchanges_[i].begin(now);
      if (!same_user(clients_[i].get())) {
        // Another user's request is not even read.
        respond(i, Reply::refused, now);
      }
    }
  }

  void advance(std::size_t i, int64_t now) {
    Exchange& e = exchanges_[i];
    const int fd = clients_[i].get();
    if (e.stage() == Exchange::Stage::reading) {
      const std::span<char> room = e.room();
      const ssize_t n = ::recv(fd, room.data(), room.size(), MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return;
      }
      if (n <= 0) {
        close_client(i);  // gone before the end of its line
        return;
      }
      const gatestatus::StatusRequest request = e.received(static_cast<std::size_t>(n));
      if (request != gatestatus::StatusRequest::partial) {
        respond(i, reply_to(request, true), now);
      }
      return;
    }
    send_some(i);
  }

  void respond(std::size_t i, Reply reply, int64_t now) {
    if (reply == Reply::status) {
      gatestatus::GatewayStatus status;
      gateway_status::fill(status);
      std::array<char, gatestatus::status_answer_max> lines{};
      exchanges_[i].answer({lines.data(), gatestatus::format_status_lines(status, lines)}, now);
    } else {
      exchanges_[i].answer(reply_text(reply), now);
    }
    if (exchanges_[i].stage() == Exchange::Stage::writing) {
      send_some(i);  // a local socket takes the answer at once, as a rule
    } else {
      close_client(i);
    }
    if (reply == Reply::restarting) {
      // The signal thread takes it as it takes the supervisor's SIGTERM.
      ORLUNE_printf("Restart asked on the status socket");
      ::kill(::getpid(), SIGTERM);
    }
  }

  void send_some(std::size_t i) {
    const std::string_view rest = exchanges_[i].unsent();
    const ssize_t n =
        ::send(clients_[i].get(), rest.data(), rest.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      return;
    }
    if (n <= 0 || exchanges_[i].sent(static_cast<std::size_t>(n))) {
      close_client(i);  // all sent, or gone: the rest is dropped
    }
  }

  void close_client(std::size_t i) {
    clients_[i].reset();
    exchanges_[i].end();
  }

  int listener_;
  int wake_;
  int64_t rest_until_ms_ = 0;
  std::array<UniqueFd, most_clients> clients_{};
  std::array<Exchange, most_clients> exchanges_{};
};

void* serve(void* /*arg*/) {
  // Its records (a few KiB) live here, on its own stack, for the thread's life.
  StatusServer server{listen_fd.load(), wake_fd.load()};
  server.run();
  return nullptr;
}

}  // namespace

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
  // The instance lock is held: a socket at the path was left by an earlier
  // sergate (a power cut, a kill). Anything else there is left alone, and
  // the bind then fails.
  struct stat old {};
  if (::lstat(address.path(), &old) == 0 && S_ISSOCK(old.st_mode)) {
    ::unlink(address.path());
  }
  // Created with no access for group and others, never looser for a moment.
  const mode_t before = ::umask(0177);
  const int bound = ::bind(fd.get(), address.get(), address.size());
  ::umask(before);
  if (bound != 0 || ::listen(fd.get(), 16) != 0) {
    std::perror("Status socket");
    return false;
  }
  const std::string_view path{address.path()};
  std::copy_n(path.begin(), std::min(path.size(), socket_path.size() - 1), socket_path.begin());
  listen_fd.store(fd.release());
  return true;
}

bool start_thread() {
  if (listen_fd.load() < 0) {
    return false;
  }
  UniqueFd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  if (!wake.ok()) {
    std::perror("Status socket thread");
    return false;
  }
  wake_fd.store(wake.release());
  const int started = pthread_create(&thread, nullptr, serve, nullptr);
  if (started != 0) {
    errno = started;
    std::perror("Status socket thread");
    return false;
  }
  (void)pthread_setname_np(thread, "sergate-status");
  thread_started.store(true);
  return true;
}

void stop_thread() {
  if (thread_started.exchange(false)) {
    const uint64_t one = 1;
    (void)!::write(wake_fd.load(), &one, sizeof one);
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += static_cast<long>(stop_wait_ms % 1000) * 1000000L;
    until.tv_sec += stop_wait_ms / 1000 + until.tv_nsec / 1000000000L;
    until.tv_nsec %= 1000000000L;
    if (pthread_timedjoin_np(thread, nullptr, &until) != 0) {
      ORLUNE_printf("Status socket thread did not stop in %d ms", stop_wait_ms);
    }
  }
  // Gone with the process: a client that asks now hears "not running" at once.
  if (listen_fd.load() >= 0) {
    ::unlink(socket_path.data());
  }
}

}  // namespace status_socket
