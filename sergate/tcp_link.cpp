// Serving one TCP connection: the TCP server's client or the TCP client's
// server. Network bytes go to the serial port without loss and without the
// engine ever blocking on the line: while the line takes nothing the socket
// is not read (TCP holds the sender back), and the engine keeps watching the
// socket, the idle clock and the stop request. The connection ends when the
// peer resets or vanishes, when it has finished and nothing moves any more,
// on the idle timeout, or when someone else closes the data socket.
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "daemon_exports.h"
#include "data_socket.h"
#include "engine_modes.h"
#include "engine_wake.h"
#include "gateway_state.h"
#include "net_link.h"
#include "orlune.h"

namespace {

// The bytes [at, end) of the receive buffer that the serial line has not
// taken yet.
struct Pending {
  int at = 0;
  int end = 0;
  [[nodiscard]] bool empty() const { return at == end; }
  [[nodiscard]] int left() const { return end - at; }
};

// What the kernel holds for the socket: SIOCINQ (received, unread) or
// SIOCOUTQ (sent, not yet acknowledged by the peer).
int kernel_queue(int fd, unsigned long request) {
  int count = 0;
  return ::ioctl(fd, request, &count) == 0 && count > 0 ? count : 0;
}

int socket_error(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) < 0) {
    return errno;
  }
  return error;
}

class TcpLink {
 public:
  TcpLink(EngineEnv& env, ReceiveBuffer& buffer, bool server)
      : env_(env), buffer_(buffer), server_(server), sent_seen_(serial_bytes_sent()) {
    clear_tcp_send_error();
  }

  void serve() {
    for (;;) {
      const data_socket::Use use = data_socket::acquire();
      if (!use) {
        return;
      }
      const int port = port_info.fd.load();
      // The socket, the line while it holds bytes back, the stop signal, and
      // the serial loop's sends while they keep a finished peer: nothing
      // else can happen before the next deadline.
      const bool hear_sends = link_.peer_finished && server_;
      watch_sends(hear_sends);
      std::array<pollfd, 4> watched{{{use.fd(), socket_events(), 0},
                                     {stop_signal_fd(), POLLIN, 0},
                                     {hear_sends ? send_signal_fd() : -1, POLLIN, 0},
                                     {pending_.empty() ? -1 : port, POLLOUT, 0}}};
      ::poll(watched.data(), watched.size(), env_.wait_ms_until(deadline()));
      if (!use.open()) {
        continue;  // closed meanwhile (terminate): the next acquire ends it
      }
      if (running.load() == 0) {
        return;  // terminate is ending the process and closes the socket
      }
      if (watched[2].revents != 0) {
        clear_send_signal();  // the counter below tells what it was for
      }
      const long now = env_.uptime();
      const short events = watched[0].revents;
      if ((events & (POLLERR | POLLHUP)) != 0) {
        // A reset, or the kernel gave up on a peer that stopped answering.
        const int error = socket_error(use.fd());
        lost(use.fd(), error != 0 ? error : tcp_send_error());
        continue;
      }
      // A line that has just taken the last pending bytes is usually one
      // whose peer has more waiting: read at once instead of after a wait.
      const bool was_pending = !pending_.empty();
      deliver(now);
      bool received = false;
      if (pending_.empty() && !eof_ && ((events & POLLIN) != 0 || was_pending)) {
        received = receive(use.fd(), now);
        if (!use.open()) {
          continue;
        }
      }
      if ((events & POLLRDHUP) != 0) {
        peer_finished(now);
      }
      const uint64_t sent = serial_bytes_sent();
      if (sent != sent_seen_) {
        sent_seen_ = sent;  // the serial side is still answering the peer
        link_.last_move = now;
      }
      link_.delivered = eof_ && pending_.empty();
      if (!received && idle_expired(use.fd(), now)) {
        continue;
      }
      if (link_end(now, link_, server_) == LinkEnd::finished) {
        finished(use.fd());
      }
    }
  }

 private:
  // The next second at which a rule may end the connection: the idle
  // timeout, and the grace of a peer that has finished sending.
  [[nodiscard]] long deadline() const {
    const long idle = net_info.rxtime + static_cast<long>(net_info.socktimeout);
    if (!link_.peer_finished) {
      return idle;
    }
    return std::min(idle, link_.last_move + half_close_grace_s);
  }

  [[nodiscard]] short socket_events() const {
    if (eof_) {
      return 0;  // read to its end: only a failure is left to see
    }
    if (pending_.empty()) {
      return POLLIN;
    }
    // Not read while the line is full; a peer that finishes meanwhile is
    // seen all the same.
    return link_.peer_finished ? 0 : POLLRDHUP;
  }

  void peer_finished(long now) {
    if (!link_.peer_finished) {
      link_.peer_finished = true;
      link_.last_move = now;
    }
  }

  // Hands the line what it takes now.
  void deliver(long now) {
    if (pending_.empty()) {
      return;
    }
    const int n =
        serial_write_some(port_info.fd.load(), buffer_.data() + pending_.at, pending_.left());
    if (n > 0) {
      pending_.at += n;
      link_.last_move = now;
      port_write_worked();
    } else if (n < 0) {
      port_write_failed(server_ ? "Erro write uart from recv data at thread"
                                : "Erro write uart @ TCP");
      pending_ = {};  // the port failed: these bytes are lost
    }
    if (pending_.empty()) {
      pending_ = {};
    }
  }

  // True when bytes came. Only the received bytes are ever looked at, so
  // the buffer is not cleared first.
  bool receive(int fd, long now) {
    const ssize_t n = ::recv(fd, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
    const int error = errno;
    if (verbose.load() != 0) {
      trace_receipt(n);
    }
    if (n > 0) {
      pending_ = {0, static_cast<int>(n)};
      deliver(now);
      net_info.rxtime = now;
      return true;
    }
    if (n == 0) {
      eof_ = true;
      peer_finished(now);
    } else if (error != EAGAIN && error != EWOULDBLOCK && error != EINTR) {
      lost(fd, error);
    }
    return false;
  }

  // The debug traces of a receipt, as the receives of one piece each that
  // would have brought the same bytes leave them.
  void trace_receipt(ssize_t n) const {
    const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
    if (server_) {
      if (count > 0) {
        // The file holds the last piece received.
        const std::size_t last = (count - 1) / stream_piece_size * stream_piece_size;
        makebinfile("/var/sergate_socket.dbg", buffer_.data() + last,
                    static_cast<int>(count - last));
      }
      return;
    }
    if (count == 0) {
      packet_dump("pth_tcpip_tcp_run", static_cast<int>(n), buffer_.data());
      return;
    }
    for (std::size_t at = 0; at < count; at += stream_piece_size) {
      packet_dump("pth_tcpip_tcp_run", static_cast<int>(std::min(stream_piece_size, count - at)),
                  buffer_.data() + at);
    }
  }

  // "Connection closed: N network bytes dropped" for what the peer sent that
  // never reached the serial port, held here or unread in the kernel.
  void report_network_drop(int fd) {
    const int dropped = pending_.left() + kernel_queue(fd, SIOCINQ);
    pending_ = {};
    if (dropped > 0) {
      ORLUNE_printf("Connection closed: %d network bytes dropped", dropped);
    }
  }

  void lost(int fd, int error) {
    // Whatever the kernel still held for the peer goes with the connection.
    const int unsent = kernel_queue(fd, SIOCOUTQ);
    std::array<char, 128> text{};
    // error 0: the serial loop's send took the socket's error an instant ago.
    const char* reason = error != 0 ? strerror_r(error, text.data(), text.size()) : "peer gone";
    ORLUNE_printf("Connection lost: %s (%d serial bytes held by the kernel dropped)", reason,
                  unsent);
    report_network_drop(fd);
    if (server_) {
      net_state.store(2);
    }
    close_data_socket();
    log_notice("$TCP Disconnected");
  }

  bool idle_expired(int fd, long now) {
    const IdleVerdict verdict = idle_check(now, net_info.rxtime, net_info.socktimeout);
    if (!verdict.expired) {
      return false;
    }
    report_network_drop(fd);
    close_idle(verdict.elapsed, server_);
    return true;
  }

  void finished(int fd) {
    report_network_drop(fd);
    if (server_) {
      net_state.store(2);
      close_data_socket();
    } else {
      close_data_socket();
      ORLUNE_printf("[Connection_Close_By_TCP_Server]");
    }
    log_notice("$TCP Disconnected");
  }

  EngineEnv& env_;
  ReceiveBuffer& buffer_;
  const bool server_;
  Pending pending_;
  LinkState link_;
  bool eof_ = false;  // a receive has returned 0
  uint64_t sent_seen_;
};

}  // namespace

void serve_tcp_connection(EngineEnv& env, ReceiveBuffer& buffer, bool server) {
  TcpLink{env, buffer, server}.serve();
  watch_sends(false);
}
