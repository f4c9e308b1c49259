/*
 * Runs a Modbus TCP gateway in which TCP masters share the serial RTU line through GatewayQueue.
 * One poll loop watches the stop signal, the listener, the serial port and each master socket.
 * Master bytes become MBAP requests for the queue, and line bytes go to the queue with their
 * arrival time. After every wake, carry_out performs the writes and answers the queue asks for.
 * Port read failures hand the port to PortRecovery, which reopens it when due.
 */
#include "modbus_gateway.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

#include "clocks.h"
#include "daemon_exports.h"
#include "engine_wake.h"
#include "error_spell.h"
#include "frame_gap.h"
#include "gateway_queue.h"
#include "gateway_state.h"
#include "master_input.h"
#include "modbus_status.h"
#include "notices.h"
#include "peer_addresses.h"
#include "port_recovery.h"
#include "port_write.h"
#include "socket_helpers.h"
#include "status_counters.h"
#include "unique_fd.h"

namespace {

using modbus::GatewayAction;

// A frame the line takes nothing of for this long is given up (flow control
// held): its master gets 0x0A.
constexpr int line_stall_ms = 1000;

// One master's slot, free while fd holds no socket; input gathers bytes until a whole MBAP request
// is there, and address serves only the log lines.
struct MasterLink {
  UniqueFd fd;
  modbus::MasterInput input;
  std::array<char, 16> address{};
};

// Response timeout, turnaround and retries come from the Modbus settings, while the frame gap and
// character time follow the serial line's settings.
modbus::QueueConfig queue_config(const modbus::ModbusSettings& settings) {
  modbus::QueueConfig config;
  config.response_timeout_ms = settings.response_timeout_ms;
  config.turnaround_ms = settings.turnaround_ms;
  config.retries = settings.retries;
  config.frame_gap_ms = modbus_frame_end_ms(port_info.line);
  config.character_us = character_time_us(port_info.line);
  return config;
}

// A non-blocking listener whose backlog is the master limit; any failure returns an empty
// descriptor, which makes run() give up.
UniqueFd open_listener(int backlog) {
  UniqueFd fd{::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP)};
  if (!fd.ok()) {
    std::perror("Modbus: TCP socket");
    return fd;
  }
  const sockaddr_in local = peers::any_address(net_info.port);
  peers::set_server(local);
  set_reuse_address(fd.get());
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0 ||
      ::listen(fd.get(), backlog) < 0) {
    std::perror("Modbus: listen on the server's port");
    fd.reset();
  }
  return fd;
}

class Gateway {
 public:
  explicit Gateway(const modbus::ModbusSettings& settings)
      : settings_(settings), queue_(queue_config(settings)) {}

  bool run();

 private:
  void accept_master();
  void read_master(std::size_t slot);
  void drop_master(std::size_t slot, const char* why);
  void read_line(int64_t now);
  void carry_out(int64_t now);
  void answer(std::size_t slot, std::span<const uint8_t> bytes);
  void note_line_errors();
  [[nodiscard]] int wait_ms(int64_t now) const;

  modbus::ModbusSettings settings_;
  modbus::GatewayQueue queue_;
  std::array<MasterLink, modbus::max_masters> masters_{};
  UniqueFd listener_;
  PortRecovery recovery_;
  ReadFailureReport read_report_;
  ErrorSpell spell_;
  uint32_t errors_seen_ = 0;  // the line's error counts as last looked at
  uint32_t answers_seen_ = 0;
  uint32_t malformed_ = 0;  // connections ended for a malformed header
};

bool Gateway::run() {
  listener_ = open_listener(static_cast<int>(settings_.masters));
  if (!listener_.ok()) {
    return false;
  }
  ORLUNE_printf("Modbus: gateway on TCP port %d, up to %u masters, RTU frame end %u ms",
                static_cast<int>(net_info.port), static_cast<unsigned>(settings_.masters),
                static_cast<unsigned>(modbus_frame_end_ms(port_info.line)));
  log_notice("$Modbus TCP Server listening");
  gateway_status::set_phase(gateway_status::Phase::listening);
  // Descriptors: the stop signal, the listener, the port, the masters.
  constexpr std::size_t first_master = 3;
  std::array<pollfd, first_master + modbus::max_masters> waits{};
  while (running.load() != 0) {
    // Read on every pass because the port can be reopened; the queue gets work onto the line only
    // while the port is open and not given up.
    const int port = port_info.fd.load();
    queue_.set_line_usable(port > 0 && !recovery_.dead());
    waits[0] = {stop_signal_fd(), POLLIN, 0};
    waits[1] = {listener_.get(), POLLIN, 0};
    // A negative descriptor makes poll skip the entry, so a dead port is not watched until it is
    // reopened.
    waits[2] = {port > 0 && !recovery_.dead() ? port : -1, POLLIN, 0};
    for (std::size_t slot = 0; slot < masters_.size(); ++slot) {
      waits[first_master + slot] = {masters_[slot].fd.get(), POLLIN, 0};
    }
    const int ready = ::poll(waits.data(), waits.size(), wait_ms(basics::monotonic_ms()));
    const int64_t now = basics::monotonic_ms();
    if (running.load() == 0) {
      break;
    }
    if (ready > 0) {
      // The line is read first and new masters are accepted last, so a slot freed by a drop in
      // this same wake can go to a waiting master.
      if (waits[2].revents != 0) {
        read_line(now);
      }
      for (std::size_t slot = 0; slot < masters_.size(); ++slot) {
        if (waits[first_master + slot].revents != 0) {
          read_master(slot);
        }
      }
      if (waits[1].revents != 0) {
        accept_master();
      }
    }
    // Reopening is tried only when recovery says an attempt is due; after a successful reopen the
    // next pass makes the queue's line usable again.
    if (recovery_.dead() && recovery_.attempt_due(now) && port > 0 && reopen_serial_port(port)) {
      recovery_.back();
    }
    carry_out(basics::monotonic_ms());
  }
  return true;
}

// The timeout is the earlier of the queue's deadline and, while the port is dead, the next reopen
// attempt: a deadline 250 ms ahead gives 250, one already passed gives 0.
int Gateway::wait_ms(int64_t now) const {
  int64_t until = queue_.deadline();
  if (recovery_.dead()) {
    until = std::min(until, now + recovery_.ms_until_due(now));
  }
  if (until == modbus::no_deadline) {
    // Nothing asked: only a master, the line or the stop wakes the gateway
    // (without the stop signal it looks every second).
    return stop_signal_fd() >= 0 ? -1 : 1000;
  }
  return static_cast<int>(std::clamp<int64_t>(until - now, 0, INT32_MAX));
}

void Gateway::accept_master() {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  UniqueFd fd{::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer), &length,
                        SOCK_NONBLOCK | SOCK_CLOEXEC)};
  if (!fd.ok()) {
    return;
  }
  const std::array<char, 16> address = dotted(peer.sin_addr);
  // Only the first settings_.masters slots are searched, even though the array holds max_masters.
  const auto free = std::find_if(masters_.begin(), masters_.begin() + settings_.masters,
                                 [](const MasterLink& link) { return !link.fd.ok(); });
  if (free == masters_.begin() + settings_.masters) {
    // Closed at once, so the master hears the refusal instead of waiting.
    ORLUNE_printf("Modbus: master %s refused: %u masters are connected", address.data(),
                  static_cast<unsigned>(settings_.masters));
    return;
  }
  const auto slot = static_cast<std::size_t>(free - masters_.begin());
  set_peer_liveness(fd.get());
  free->fd = std::move(fd);
  free->input = {};
  free->address = address;
  queue_.master_joined(slot);
  modbus_status::master_joined(slot, peer);
  log_notice("$Modbus master %zu connected [%s]", slot + 1, address.data());
}

void Gateway::read_master(std::size_t slot) {
  MasterLink& link = masters_[slot];
  // Reads into the free space of the master's input; 0 means the master closed, EAGAIN and EINTR
  // wait for the next wake, and any other error drops it.
  const ssize_t n = ::recv(link.fd.get(), link.input.space().data(), link.input.space().size(), 0);
  if (n == 0) {
    drop_master(slot, "disconnected");
    return;
  }
  if (n < 0) {
    if (errno != EAGAIN && errno != EINTR) {
      drop_master(slot, "lost");
    }
    return;
  }
  link.input.received(static_cast<std::size_t>(n));
  // One read may hold several requests, so each complete one is taken in turn until more bytes are
  // needed.
  for (;;) {
    const modbus::MbapCheck check = link.input.take();
    if (check.state == modbus::MbapState::need_more) {
      return;
    }
    if (check.state == modbus::MbapState::malformed) {
      ++malformed_;
      gateway_status::error_line("Modbus: master %s sent a malformed header: disconnected",
                                 link.address.data());
      drop_master(slot, "dropped");
      return;
    }
    // A non-empty span is an answer the queue gives at once instead of queueing the request;
    // sending it may drop the master, after which its input must not be parsed.
    const std::span<const uint8_t> refused =
        queue_.request(slot, link.input.request(), check.header);
    if (!refused.empty()) {
      answer(slot, refused);
      if (!link.fd.ok()) {
        return;
      }
    }
  }
}

void Gateway::drop_master(std::size_t slot, const char* why) {
  MasterLink& link = masters_[slot];
  // Should its request be on the line, the answer is read and discarded.
  queue_.master_left(slot);
  modbus_status::master_left(slot);
  log_notice("$Modbus master %zu %s [%s]", slot + 1, why, link.address.data());
  link.fd.reset();
}

void Gateway::read_line(int64_t now) {
  const int port = port_info.fd.load();
  std::array<uint8_t, modbus::max_rtu_size> bytes{};
  // At most one RTU frame's worth of bytes per read, handed over with this wake's time.
  const ssize_t n = ::read(port, bytes.data(), bytes.size());
  if (n > 0) {
    read_report_.succeeded();
    queue_.line_bytes(std::span<const uint8_t>{bytes}.first(static_cast<std::size_t>(n)), now);
    return;
  }
  // When read_report_ judges the failure real, recovery takes the port and the queue is told at
  // once, so nothing more is written before the next pass.
  if (read_report_.failed(n, errno)) {
    recovery_.failed();
    queue_.set_line_usable(false);
  }
}

void Gateway::carry_out(int64_t now) {
  // Performs actions until the queue has none, reading the clock after each one, since a line
  // write can block for up to line_stall_ms.
  for (;;) {
    const GatewayAction action = queue_.next(now);
    switch (action.kind) {
      case GatewayAction::Kind::none:
        note_line_errors();
        modbus_status::publish(queue_, masters_.size(), malformed_);
        return;
      case GatewayAction::Kind::write_line:
        if (!port_write_all(port_info.fd.load(), action.bytes, line_stall_ms)) {
          queue_.write_failed();
        }
        break;
      case GatewayAction::Kind::answer:
        answer(action.master, action.bytes);
        break;
    }
    now = basics::monotonic_ms();
  }
}

void Gateway::answer(std::size_t slot, std::span<const uint8_t> bytes) {
  MasterLink& link = masters_[slot];
  const ssize_t sent =
      ::send(link.fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  // Answers are small; one that does not fit the socket's buffer belongs to
  // a master that has stopped reading them.
  if (sent != static_cast<ssize_t>(bytes.size())) {
    drop_master(slot, "not reading its answers: disconnected");
  }
}

// Timeouts and broken answers: one line when a spell of them begins, one
// when a good answer ends it.
void Gateway::note_line_errors() {
  const modbus::LineCounts& line = queue_.line_counts();
  // The five counters are summed and compared with the last sum seen: a previous 5 and now 7 gives
  // 2 new errors, which begin a spell only when none was running.
  const uint32_t errors =
      line.timeouts + line.bad_crc + line.wrong_address + line.bad_length + line.write_failures;
  const uint32_t new_errors = errors - errors_seen_;
  const bool new_answers = line.answers != answers_seen_;
  errors_seen_ = errors;
  answers_seen_ = line.answers;
  if (new_errors > 0) {
    if (spell_.error(new_errors)) {
      gateway_status::error_line(
          "Modbus: the line fails (timeouts %u, bad CRC %u, wrong address %u, bad length %u, "
          "write failures %u so far)",
          static_cast<unsigned>(line.timeouts), static_cast<unsigned>(line.bad_crc),
          static_cast<unsigned>(line.wrong_address), static_cast<unsigned>(line.bad_length),
          static_cast<unsigned>(line.write_failures));
    }
  } else if (new_answers) {
    // A spell ends only on answers without new errors; when both come in one drain, the errors win
    // and the spell goes on.
    const uint32_t spell = spell_.good();
    if (spell > 0) {
      ORLUNE_printf("Modbus: the line answers again after %u errors", static_cast<unsigned>(spell));
    }
  }
}

}  // namespace

// False only when the listener cannot be opened; true once running drops to 0.
bool run_modbus_gateway(const modbus::ModbusSettings& settings) {
  Gateway gateway{settings};
  return gateway.run();
}
