// Serial data to the network, in the main thread. No byte is dropped while
// its connection lasts: a full socket makes the serial loop wait (the serial
// line then holds the bytes); the engine, for its part, reads the socket only
// as fast as the line takes the bytes, so TCP slows the sender down.
#include "net_link.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "clocks.h"
#include "daemon_exports.h"
#include "engine_wake.h"
#include "gateway_state.h"
#include "log_text.h"
#include "peer_addresses.h"
#include "socket_helpers.h"
#include "status_counters.h"

namespace {

constexpr int send_flags = MSG_DONTWAIT | MSG_NOSIGNAL;
// How long one wait for room lasts before the connection is looked at again.
constexpr int room_wait_ms = 1000;

// Written by the serial loop, read by the engine (serial_bytes_moved()).
std::atomic<uint64_t> tcp_bytes_moved{0};
std::atomic<int> first_error{0};
std::atomic<long> last_send_uptime{0};

const char* error_text(int error, char* buf, size_t size) {
  // GNU strerror_r: thread-safe, may return a static text instead of buf.
  return strerror_r(error, buf, size);
}

int send_tcp(const LineBuffer& buffer, data_socket::Connection connection) {
  const uint32_t len = buffer.len <= buffer.data.size() ? buffer.len : buffer.data.size();
  const data_socket::Use use = data_socket::acquire();
  const bool ours = use && use.connection() == connection;
  uint32_t done = 0;
  int error = 0;
  while (ours && done < len) {
    const ssize_t n = ::send(use.fd(), buffer.data.data() + done, len - done, send_flags);
    if (n > 0) {
      done += static_cast<uint32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The peer is slower than the serial line: wait for room while the
      // connection lasts. Closing the socket shuts it down, which ends the
      // wait at once.
      if (!use.open() || running.load() == 0) {
        break;
      }
      wait_writable(use.fd(), room_wait_ms);
      continue;
    }
    error = n < 0 ? errno : EPIPE;
    note_tcp_error(error);
    break;
  }
  tcp_bytes_moved.fetch_add(done);
  gateway_status::count_to_network(done);
  if (done > 0) {
    if (link_settings.idle_counts_sent) {
      last_send_uptime.store(basics::uptime_seconds());  // the engine's idle clock
    }
    note_send();
  }
  if (done == len) {
    return static_cast<int>(done);
  }
  if (gateway_status::peer_closing()) {
    // The peer finished and has closed since: its answer is undelivered.
    gateway_status::error_line("Connection closed: %u serial bytes undelivered", len - done);
    gateway_status::count_serial_undelivered(len - done);
    return -1;
  }
  std::array<char, 128> text{};
  const char* reason =
      error != 0 ? error_text(error, text.data(), text.size()) : "connection closed";
  gateway_status::error_line("Error send: %s (%u of %u bytes dropped)", reason, len - done, len);
  gateway_status::count_serial_dropped(len - done);
  return -1;
}

int send_udp(const LineBuffer& buffer, data_socket::Connection connection) {
  const uint32_t len = buffer.len <= buffer.data.size() ? buffer.len : buffer.data.size();
  // Server: back to the last sender. Client: to the configured server.
  const sockaddr_in destination = port_info.mode == 0 ? peers::client() : peers::server();
  if (verbose.load() != 0) {
    // Serial data, escaped; a line longer than the log's is cut.
    std::array<char, 4096> shown{};
    const std::string_view text = log_text::escape({buffer.data.data(), len}, shown);
    ORLUNE_printf("Sent to %s, %.*s[%u]", dotted(destination.sin_addr).data(),
                  static_cast<int>(text.size()), text.data(), len);
  }
  const data_socket::Use use = data_socket::acquire();
  // No datagram has told a UDP server where to send yet.
  if (!use || use.connection() != connection || destination.sin_family != AF_INET ||
      destination.sin_port == 0) {
    return -1;
  }
  const auto sent = ::sendto(use.fd(), buffer.data.data(), len, send_flags,
                             reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
  if (sent > 0) {
    gateway_status::count_to_network(static_cast<uint64_t>(sent));
  }
  return static_cast<int>(sent);
}

}  // namespace

int send_to_net(const LineBuffer& buffer) {
  return send_to_connection(buffer, data_socket::current());
}

int send_to_connection(const LineBuffer& buffer, data_socket::Connection connection) {
  switch (net_info.protocol) {
    case 1:
      return send_tcp(buffer, connection);
    case 0:
      return send_udp(buffer, connection);
    default:
      ORLUNE_printf("Undefined protocol!!!");
      return -1;
  }
}

uint64_t serial_bytes_moved() { return tcp_bytes_moved.load(); }

long last_tcp_send_uptime() { return last_send_uptime.load(); }

void note_serial_gathered(uint32_t count) {
  if (net_info.protocol == 1 && count > 0) {
    tcp_bytes_moved.fetch_add(count);
    note_send();
  }
}
int first_tcp_error() { return first_error.load(); }

void note_tcp_error(int error) {
  int none = 0;
  (void)first_error.compare_exchange_strong(none, error);
}

void clear_tcp_error() { first_error.store(0); }
