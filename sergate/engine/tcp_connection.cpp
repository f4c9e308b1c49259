// Network bytes go to the serial port without loss and without the engine
// ever blocking on the line: while the line takes nothing the socket is not
// read (TCP holds the sender back), and the engine keeps watching the
// socket, its deadlines and the stop signal.
#include "tcp_connection.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>

#include "daemon_exports.h"
#include "data_socket.h"
#include "engine_wake.h"
#include "gateway_state.h"
#include "line_answer.h"
#include "net_link.h"
#include "notices.h"
#include "orlune.h"
#include "port_failures.h"
#include "port_write.h"
#include "status_counters.h"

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
// SIOCOUTQ (sent, not yet acknowledged by the peer; the kernel keeps the
// figure after a reset too).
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

class TcpConnection {
 public:
  TcpConnection(EngineEnv& env, ReceiveBuffer& buffer, bool server, OpenListener open_listener)
      : env_(env),
        buffer_(buffer),
        open_listener_(open_listener),
        sent_seen_(serial_bytes_moved()) {
    link_.server = server;
    link_.rxtime = net_info.rxtime;
    link_.socktimeout = net_info.socktimeout;
    link_.idle_counts_sent = link_settings.idle_counts_sent;
    link_.grace_ms = link_settings.grace_ms;
    clear_tcp_error();
  }

  // The line as this connection finds it now: owing it an answer, or still
  // giving an ended connection's (the server's connections only).
  Seen line_now(int64_t now_ms) const {
    Seen seen;
    if (link_.server) {
      look_at_line(seen, line_answer::owed(), connection_, line_answer::bursts(), now_ms);
    }
    return seen;
  }

  ConnectionEnd serve() {
    for (;;) {
      const data_socket::Use use = data_socket::acquire();
      if (!use) {
        return {};
      }
      if (connection_ == 0) {
        // Before the first wait: a line still answering the last client
        // keeps this one's bytes in the kernel from the start.
        connection_ = use.connection();
        const Seen line = line_now(env_.clock_ms());
        link_.line_held = line.line_held;
        link_.held_until_ms = line.held_until_ms;
      }
      const Watch watch = what_to_wait_for(link_);
      const int listener = watch.newcomer ? listen_for_newcomers() : -1;
      watch_sends(watch.sends);
      // The peer's end is watched with its data: a server lets the next
      // client in before the last bytes go to the line.
      const auto socket_events = static_cast<short>(watch.read     ? POLLIN | POLLRDHUP
                                                    : watch.finish ? POLLRDHUP
                                                                   : 0);
      // Nothing else can happen before the next deadline.
      std::array<pollfd, 5> watched{{{watch.socket ? use.fd() : -1, socket_events, 0},
                                     {stop_signal_fd(), POLLIN, 0},
                                     {watch.sends ? send_signal_fd() : -1, POLLIN, 0},
                                     {watch.port ? port_info.fd.load() : -1, POLLOUT, 0},
                                     {listener, POLLIN, 0}}};
      ::poll(watched.data(), watched.size(),
             env_.wait_ms_until(watch.idle_deadline, watch.grace_deadline_ms));
      if (!use.open() || running.load() == 0) {
        return {};  // closed meanwhile, or the process is stopping
      }
      if (watched[2].revents != 0) {
        clear_send_signal();  // the counter below tells what it was for
      }
      const EngineClock now{env_.uptime(), env_.clock_ms()};
      const Seen seen = look(use.fd(), watched[0].revents, watched[4].revents != 0, now.ms);
      const LinkEnd how = take_in(link_, seen, now);
      if (how != LinkEnd::open) {
        return ended(use.fd(), how, now);
      }
      if (link_.peer_finished && !closing_shown_) {
        // The grace for the device's answer: still its peer, no longer connected.
        closing_shown_ = true;
        gateway_status::set_phase(gateway_status::Phase::closing);
      }
    }
  }

 private:
  int listen_for_newcomers() {
    if (!listener_tried_ && open_listener_ != nullptr) {
      // Tried once per connection: a failure is reported now, and the next
      // pass tries again (and ends the engine if it fails too).
      listener_tried_ = true;
      listener_ = open_listener_();
    }
    return listener_;
  }

  // Reads and writes what the wait made possible, and says what happened.
  Seen look(int fd, short events, bool newcomer, int64_t now_ms) {
    Seen seen = line_now(now_ms);
    seen.newcomer = newcomer;
    if (!link_.failed && (events & (POLLERR | POLLHUP)) != 0) {
      // A reset, or the kernel gave up on a peer that stopped answering.
      seen.failed = true;
      note_tcp_error(socket_error(fd));
    }
    if (link_.failed || seen.failed) {
      seen.moved = drain(fd);
      seen.pending = !pending_.empty();
      return seen;
    }
    if ((events & POLLRDHUP) != 0 && link_.server) {
      // The client has finished: the listener opens before its last bytes
      // go to the line, so that a poller which connects again as soon as
      // its request is out is let in (it then replaces this one), not
      // refused in the moment before the end is taken in.
      (void)listen_for_newcomers();
    }
    // A line that has just taken the last pending bytes is usually one
    // whose peer has more waiting: read at once instead of after a wait.
    const bool was_pending = !pending_.empty();
    seen.moved = deliver();
    if (pending_.empty() && !link_.eof && !seen.line_held &&
        ((events & POLLIN) != 0 || was_pending)) {
      receive(fd, seen);
    }
    // While the line keeps up, the end counts once the socket is read to it
    // (a newcomer must not cut off bytes still in the kernel); while it is
    // full, the end is all the wait watched for.
    seen.peer_finished = seen.peer_finished || (link_.pending && (events & POLLRDHUP) != 0);
    const uint64_t sent = serial_bytes_moved();
    if (sent != sent_seen_) {
      sent_seen_ = sent;  // the serial side is still answering the peer
      seen.moved = true;
    }
    seen.pending = !pending_.empty();
    seen.sent_uptime = last_tcp_send_uptime();
    // A finished client's last bytes may still be leaving on the wire (a
    // slow line takes seconds for a long request): its device has not had
    // them yet, so the wait for its answer has not begun.
    if (link_.peer_finished && !seen.pending) {
      seen.line_draining = kernel_queue(port_info.fd.load(), TIOCOUTQ) > 0;
    }
    return seen;
  }

  // After the socket failed: what the peer sent before the end was
  // acknowledged, so the peer counts it as delivered. The kernel keeps it
  // and recv hands it out before it reports the error (and 0 after that):
  // the line gets as much as it takes now, read on at once while it takes
  // more. Pending bytes left over mean a full line; none, an empty kernel.
  bool drain(int fd) {
    bool moved = deliver();
    while (pending_.empty() && !kernel_emptied_ && !link_.eof) {
      Seen got;
      receive(fd, got);
      moved = got.moved || moved;
      kernel_emptied_ = !got.received;
    }
    return moved;
  }

  // Hands the line what it takes now; true when it took something.
  bool deliver() {
    if (pending_.empty()) {
      return false;
    }
    const std::span<const uint8_t> bytes{buffer_.data() + pending_.at,
                                         static_cast<std::size_t>(pending_.left())};
    const uint32_t bursts_before = line_answer::bursts();
    const int n = port_write_some(port_info.fd.load(), bytes);
    if (n > 0) {
      if (verbose.load() != 0) {
        packet_dump("tcpip_write2uart", n, bytes.data());
      }
      gateway_status::count_to_serial(static_cast<uint64_t>(n));
      if (link_.server) {
        line_answer::request_written(connection_, bursts_before);  // the next answer is ours
      }
      pending_.at += n;
      port_write_worked();
    } else if (n < 0) {
      port_write_failed(
          link_.server ? "Erro write uart from recv data at thread" : "Erro write uart @ TCP",
          static_cast<std::size_t>(pending_.left()));
      pending_ = {};  // the port failed: these bytes are lost
    }
    if (pending_.empty()) {
      pending_ = {};
    }
    return n > 0;
  }

  // Only the received bytes are ever looked at, so the buffer is not
  // cleared first.
  void receive(int fd, Seen& seen) {
    const ssize_t n = ::recv(fd, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
    const int error = errno;
    if (verbose.load() != 0) {
      trace_receipt(n);
    }
    if (n > 0) {
      pending_ = {0, static_cast<int>(n)};
      seen.received = true;
      seen.moved = deliver() || seen.moved;
    } else if (n == 0) {
      seen.eof = true;
    } else if (error != EAGAIN && error != EWOULDBLOCK && error != EINTR) {
      seen.failed = true;
      note_tcp_error(error);
    }
  }

  // The debug traces of a receipt, as the receives of one piece each that
  // would have brought the same bytes leave them.
  void trace_receipt(ssize_t n) const {
    const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
    if (link_.server) {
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

  // The figures of the end, taken while the socket still lives.
  ConnectionEnd ended(int fd, LinkEnd how, EngineClock now) {
    ConnectionEnd end;
    end.how = how;
    // The first error the kernel gave, to the engine or to the serial loop's
    // send, whichever asked first.
    end.error = first_tcp_error();
    end.unacknowledged = kernel_queue(fd, SIOCOUTQ);
    end.network_dropped = pending_.left() + kernel_queue(fd, SIOCINQ);
    end.idle_seconds = now.uptime - link_.rxtime;
    end.peer_finished = link_.peer_finished;
    // Before the socket is closed, so the serial loop finds the connection
    // gone only with the line's hold for it in place.
    line_answer::connection_ended(connection_, owed_after_end(link_, now.ms));
    pending_ = {};
    net_info.rxtime = link_.rxtime;
    return end;
  }

  EngineEnv& env_;
  ReceiveBuffer& buffer_;
  OpenListener open_listener_;
  int listener_ = -1;  // opened once the server's client has finished sending
  bool listener_tried_ = false;
  bool closing_shown_ = false;
  bool kernel_emptied_ = false;  // a failed socket's receive found nothing more
  Pending pending_;
  LinkState link_;
  data_socket::Connection connection_ = 0;  // the data socket's number, from the first hold
  uint64_t sent_seen_;
};

}  // namespace

bool closed_by_peer(const ConnectionEnd& end) {
  return end.how == LinkEnd::lost && end.peer_finished &&
         (end.error == ECONNRESET || end.error == EPIPE);
}

ConnectionEnd serve_tcp_connection(EngineEnv& env, ReceiveBuffer& buffer, bool server,
                                   OpenListener open_listener) {
  const ConnectionEnd end = TcpConnection{env, buffer, server, open_listener}.serve();
  watch_sends(false);
  return end;
}

void end_connection(const ConnectionEnd& end, bool server) {
  if (end.how == LinkEnd::open) {
    return;  // closed by a stop: terminate says the rest
  }
  const bool closed = closed_by_peer(end);
  if (closed) {
    if (end.unacknowledged > 0) {
      gateway_status::error_line("Connection closed: %d serial bytes undelivered",
                                 end.unacknowledged);
    }
    gateway_status::count_serial_undelivered(static_cast<uint64_t>(end.unacknowledged));
  } else if (end.how == LinkEnd::lost) {
    std::array<char, 128> text{};
    const char* reason =
        end.error != 0 ? strerror_r(end.error, text.data(), text.size()) : "peer gone";
    gateway_status::error_line("Connection lost: %s (%d serial bytes held by the kernel dropped)",
                               reason, end.unacknowledged);
    gateway_status::count_serial_dropped(static_cast<uint64_t>(end.unacknowledged));
  }
  if (end.network_dropped > 0) {
    gateway_status::error_line("Connection closed: %d network bytes dropped", end.network_dropped);
    gateway_status::count_network_dropped(static_cast<uint64_t>(end.network_dropped));
  }
  gateway_status::connection_ended((end.how == LinkEnd::lost && !closed) ||
                                   end.how == LinkEnd::idle);
  if (end.how == LinkEnd::idle) {
    ORLUNE_printf("(curtm.uptime - rxtime.uptime) %d", static_cast<int>(end.idle_seconds));
  }
  close_data_socket();
  if (!server && end.how == LinkEnd::idle) {
    ORLUNE_printf("[Connection_Close_By_Timed_Out]");
  } else if (!server && (end.how == LinkEnd::finished || end.how == LinkEnd::replaced)) {
    ORLUNE_printf("[Connection_Close_By_TCP_Server]");
  }
  log_notice("$TCP Disconnected");
}
