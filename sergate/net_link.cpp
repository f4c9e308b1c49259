// The two directions of the bridge: serial data to the network (send_to_net,
// main thread) and network data to the serial port (tcpip_write2uart, engine
// thread). Neither drops bytes while its connection lasts: a full socket makes
// the serial loop wait (the serial line then holds the bytes), a full serial
// line makes the engine wait (TCP then slows the sender down).
#include "net_link.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "daemon_exports.h"
#include "data_socket.h"
#include "engine_wake.h"
#include "gateway_state.h"
#include "log_text.h"
#include "orlune.h"
#include "peer_addresses.h"
#include "socket_helpers.h"

namespace {

constexpr int send_flags = MSG_DONTWAIT | MSG_NOSIGNAL;
// How long one wait for room lasts before the connection is looked at again.
constexpr int room_wait_ms = 1000;

// Written by the serial loop, read by the engine.
std::atomic<uint64_t> tcp_bytes_sent{0};
std::atomic<int> last_send_error{0};

const char* error_text(int error, char* buf, size_t size) {
  // GNU strerror_r: thread-safe, may return a static text instead of buf.
  return strerror_r(error, buf, size);
}

int send_tcp(const LineBuffer& buffer) {
  const uint32_t len = buffer.len <= buffer.data.size() ? buffer.len : buffer.data.size();
  const data_socket::Use use = data_socket::acquire();
  uint32_t done = 0;
  int error = 0;
  while (use && done < len) {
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
    last_send_error.store(error);
    break;
  }
  tcp_bytes_sent.fetch_add(done);
  if (done > 0) {
    note_send();
  }
  if (done == len) {
    return static_cast<int>(done);
  }
  std::array<char, 128> text{};
  const char* reason =
      error != 0 ? error_text(error, text.data(), text.size()) : "connection closed";
  ORLUNE_printf("Error send: %s (%u of %u bytes dropped)", reason, len - done, len);
  return -1;
}

int send_udp(const LineBuffer& buffer) {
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
  if (!use || destination.sin_family != AF_INET || destination.sin_port == 0) {
    return -1;
  }
  return static_cast<int>(::sendto(use.fd(), buffer.data.data(), len, send_flags,
                                   reinterpret_cast<const sockaddr*>(&destination),
                                   sizeof destination));
}

}  // namespace

int send_to_net(const LineBuffer& buffer) {
  switch (net_info.protocol) {
    case 1:
      return send_tcp(buffer);
    case 0:
      return send_udp(buffer);
    default:
      ORLUNE_printf("Undefined protocol!!!");
      return -1;
  }
}

uint64_t serial_bytes_sent() { return tcp_bytes_sent.load(); }
int tcp_send_error() { return last_send_error.load(); }
void clear_tcp_send_error() { last_send_error.store(0); }

int serial_write_some(int fd, const uint8_t* bytes, int count) {
  if (fd <= 0) {
    errno = EBADF;
    return -1;
  }
  // The port is non-blocking from its opening on (make_port_nonblocking):
  // this write takes what the line takes now and never waits.
  const ssize_t n = ::write(fd, bytes, static_cast<size_t>(count));
  if (n < 0) {
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
  }
  if (n > 0 && verbose.load() != 0) {
    packet_dump("tcpip_write2uart", static_cast<int>(n), bytes);
  }
  return static_cast<int>(n);
}

int tcpip_write2uart(int fd, const uint8_t* bytes, int count) {
  if (fd <= 0) {
    return -1;
  }
  int done = 0;
  int error = 0;
  while (done < count) {
    const ssize_t n = ::write(fd, bytes + done, static_cast<size_t>(count - done));
    if (n > 0) {
      done += static_cast<int>(n);
      continue;
    }
    if (n < 0 && errno == EINTR && running.load() != 0) {
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && running.load() != 0) {
      // A serial port opened non-blocking: wait for the line to take more.
      wait_writable(fd, room_wait_ms);
      continue;
    }
    error = n < 0 ? errno : EIO;
    break;
  }
  if (verbose.load() != 0) {
    packet_dump("tcpip_write2uart", count, bytes);
  }
  if (done < count) {
    errno = error;
    return -1;
  }
  return done;
}
