/*
 * Wrappers for the engine's socket calls: name lookup, waits, socket options, address text and the
 * TCP client's connect. Every wait goes through wait_for, which polls the descriptor together with
 * the stop signal's descriptor, so a stop ends any wait. connect_with_timeout resolves the name,
 * records the server and client addresses through peers, and makes a non-blocking socket with
 * keepalive set. It then binds to the any-address and connects, and wait_for_connect finishes an
 * in-progress connect against a deadline. The descriptor leaves through release() only once it is
 * connected.
 */
#include "socket_helpers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "clocks.h"
#include "daemon_exports.h"
#include "engine_wake.h"
#include "gateway_state.h"
#include "notices.h"
#include "peer_addresses.h"

bool resolve_ipv4(const char* name, int socktype, in_addr& address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = socktype;
  addrinfo* found = nullptr;
  // A null or empty name is refused without a lookup.
  if (name == nullptr || name[0] == '\0' || ::getaddrinfo(name, nullptr, &hints, &found) != 0 ||
      found == nullptr) {
    return false;
  }
  // Only the first result is used; the AF_INET hint makes ai_addr a sockaddr_in.
  address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  ::freeaddrinfo(found);
  return true;
}

namespace {

// Returns poll's result, but 0 when only the stop signal fired. For example, with the stop
// descriptor readable and fd idle, poll gives 1 but revents[0] is 0, so the caller sees 0.
// Hang-up, error and invalid-descriptor events count as ready, so the caller meets the failure on
// its next call.
int wait_for(int fd, short events, int timeout_ms) {
  // The stop signal ends every wait at once; it then counts as run out.
  std::array<pollfd, 2> watched{{{fd, events, 0}, {stop_signal_fd(), POLLIN, 0}}};
  // A negative timeout waits without limit; an interrupted poll returns -1 with EINTR.
  const int result = ::poll(watched.data(), watched.size(), timeout_ms);
  if (result > 0 && (watched[0].revents & (events | POLLHUP | POLLERR | POLLNVAL)) == 0) {
    return 0;
  }
  return result;
}

bool set_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  // The existing status flags are kept; false if either fcntl fails.
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) >= 0;
}

// Result of waiting for a non-blocking connect.
enum class Pending { connected, failed };

Pending wait_for_connect(int fd, const char* name, uint16_t port) {
  // One wait for the socket, ended by the connection, its failure, the
  // deadline or the stop signal.
  const int64_t deadline = basics::monotonic_ms() + connect_timeout_ms;
  for (;;) {
    // The time left is recomputed on each round, so an interrupted poll does not extend the
    // deadline.
    const int64_t left = deadline - basics::monotonic_ms();
    const int ready = left > 0 ? wait_for(fd, POLLOUT, static_cast<int>(left)) : 0;
    if (ready < 0 && errno != EINTR) {
      std::perror("einprogress");
      return Pending::failed;
    }
    // Writable means the connect has ended either way; SO_ERROR tells which: 0 for connected,
    // otherwise the connect's error code.
    if (ready > 0) {
      int valopt = 0;
      socklen_t length = sizeof valopt;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &valopt, &length) < 0) {
        std::perror("getsockopt");
        return Pending::failed;
      }
      if (valopt != 0) {
        ORLUNE_printf("valopt %d", valopt);
        return Pending::failed;
      }
      return Pending::connected;
    }
    // A 0 can come from the stop signal, so running is checked before the deadline.
    if (running.load() == 0) {
      return Pending::failed;  // the process is stopping: no new connection
    }
    // A 0 before the deadline (the stop signal while running is still set) loops with the time
    // left.
    if (ready == 0 && basics::monotonic_ms() >= deadline) {
      ORLUNE_printf("Timeout in select() - Cancelling %s:%d", name, port);
      return Pending::failed;
    }
  }
}

}  // namespace

int wait_readable(int fd, int timeout_ms) { return wait_for(fd, POLLIN, timeout_ms); }
int wait_writable(int fd, int timeout_ms) { return wait_for(fd, POLLOUT, timeout_ms); }

bool finished_sending(int fd) {
  // A zero timeout makes this a look, not a wait; unread data does not hide the end.
  pollfd watched{fd, POLLRDHUP, 0};
  return ::poll(&watched, 1, 0) > 0 && (watched.revents & (POLLRDHUP | POLLHUP)) != 0;
}

void set_reuse_address(int fd) {
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) {
    std::perror("SO_REUSEADDR error");
  }
}

void set_peer_liveness(int fd) {
  const int on = 1;
  const unsigned timeout = user_timeout_ms;
  // The first failing option ends the chain, which is reported once.
  if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) < 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &keepalive_idle_s, sizeof keepalive_idle_s) < 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &keepalive_interval_s,
                   sizeof keepalive_interval_s) < 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &keepalive_count, sizeof keepalive_count) < 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, sizeof timeout) < 0) {
    std::perror("TCP keepalive error");
  }
}

std::array<char, 16> dotted(in_addr address) {
  std::array<char, 16> text{};
  // 16 bytes fit the longest dotted address and its terminator; on failure the text is empty.
  if (::inet_ntop(AF_INET, &address, text.data(), text.size()) == nullptr) {
    text[0] = '\0';
  }
  return text;
}

int connect_with_timeout(const char* name, uint16_t port) {
  in_addr host{};
  if (!resolve_ipv4(name, SOCK_STREAM, host)) {
    return -1;
  }
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_addr = host;
  server.sin_port = htons(port);
  // Recorded before the socket exists, so a failed attempt still leaves the server address set.
  peers::set_server(server);

  UniqueFd sock{::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)};
  if (!sock.ok()) {
    return -1;
  }
  set_peer_liveness(sock.get());
  // Port 0 lets the kernel pick the local port.
  const sockaddr_in local = peers::any_address(0);
  peers::set_client(local);
  log_notice("TCP is trying to connect to server [%s]", name);
  if (!set_nonblocking(sock.get())) {
    return -1;
  }

  bool connected = false;
  // A bind failure ends in "Connection failed" with no perror.
  if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0) {
    // A non-blocking connect usually answers EINPROGRESS, and then the deadline wait decides.
    if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0) {
      connected = true;
    } else if (errno != EINPROGRESS) {
      std::perror("EINPROGRESS");
    } else {
      connected = wait_for_connect(sock.get(), name, port) == Pending::connected;
    }
  }
  if (!connected) {
    ORLUNE_printf("Connection failed %s:port %d", name, port);
    return -1;
  }
  ORLUNE_printf("socket descriptor %d", sock.get());
  return sock.release();
}
