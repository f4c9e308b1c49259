#include "serial_loop.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include "at_interpreter.h"
#include "clocks.h"
#include "command_gatherer.h"
#include "connection_rules.h"
#include "daemon_exports.h"
#include "data_socket.h"
#include "gateway_state.h"
#include "line_answer.h"
#include "line_errors.h"
#include "net_link.h"
#include "orlune.h"
#include "port_recovery.h"
#include "port_write.h"
#include "serial_pass.h"

namespace {

// The data socket: the connection up now, and sends on one connection only.
class DeviceLink final : public ConnectionLink {
 public:
  data_socket::Connection current() override { return data_socket::current(); }
  int send(const LineBuffer& buffer, data_socket::Connection connection) override {
    return send_to_connection(buffer, connection);
  }
  bool held_for_ended(data_socket::Connection connection) override {
    return line_held_elsewhere(line_answer::owed(), connection, line_answer::bursts(),
                               basics::boot_clock_ms());
  }
  void burst_edge() override { line_answer::note_burst_edge(); }
};

// Sleeps the whole wait, signals or not.
void sleep_usec(long usec) {
  timespec left{usec / 1000000, (usec % 1000000) * 1000};
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
  }
}

// The device's serial port as the serial input reads it.
class DevicePort final : public PortReader {
 public:
  DevicePort(int fd, long pause_usec) : fd_(fd), pause_usec_(pause_usec) {}

  int wait(int timeout_ms) override {
    pollfd port{fd_, POLLIN, 0};
    const int ready = ::poll(&port, 1, timeout_ms);
    if (ready < 0 && errno != EINTR) {
      sleep_usec(pause_usec_);  // a wait that fails at once must not spin
    }
    return ready;
  }
  ssize_t read(std::span<uint8_t> bytes) override {
    return ::read(fd_, bytes.data(), bytes.size());
  }

 private:
  int fd_;
  long pause_usec_;
};

void serve_command_chunk(int fd, std::span<const uint8_t> chunk) {
  LineBuffer& cmdbuf = port_info.cmdbuf;
  const GatherStep step = gather_command_chunk(cmdbuf, chunk, echo.load() == 1);
  static constexpr std::array<uint8_t, 2> erase{0x08, ' '};
  if (step.echo_erase && !port_write_all(fd, erase, reply_stall_ms)) {
    std::perror("write back space");
  }
  if (step.echo_chunk && !port_write_all(fd, chunk, reply_stall_ms)) {
    std::perror("write red");
  }
  if (step.escape) {
    if (verbose.load() != 0) {
      ORLUNE_printf("+++ received\n");
    }
    return;
  }
  if (step.line_class == 0) {
    return;
  }
  const uint8_t last = cmdbuf.data[cmdbuf.len - 1];
  const uint8_t before_last = cmdbuf.len >= 2 ? cmdbuf.data[cmdbuf.len - 2] : 0;
  ORLUNE_printf("newline[%d], %02x%02x", step.line_class, before_last, last);
  if (parse_at_line(&port_info, step.line_class) == at_done) {
    ORLUNE_printf("DONE");
  }
  clear_line(cmdbuf);
}

// Command mode on the device's port: the AT lines, echo written back to it.
class DeviceCommands final : public CommandServer {
 public:
  void serve(std::span<const uint8_t> chunk) override {
    serve_command_chunk(port_info.fd.load(), chunk);
  }
};

// The port driver's counters of what the line lost.
class DeviceLineCounters final : public LineCounters {
 public:
  bool read(LineErrorCounts& counts) override {
    return read_line_errors(port_info.fd.load(), counts);
  }
};

}  // namespace

void run_serial_loop() {
  DeviceLink link;
  DeviceCommands commands;
  DeviceLineCounters counters;
  const long wait_usec = port_info.poll_usec;
  SerialPass pass{
      port_info.cmdbuf,         link, commands, counters, static_cast<int>(port_info.packet_end_ms),
      link_settings.packet_size};
  PortRecovery recovery;
  // With nothing gathered the loop sleeps in the wait on the port until a
  // byte comes or the port fails: no tick. Nothing else needs one: a change
  // of mode matters only to gathered bytes (and while bytes are gathered the
  // packet end's wait runs), the echo switch and the debug level are read as a
  // chunk is served, and terminate ends the whole process from its own
  // thread.
  while (running.load() != 0) {
    const int fd = port_info.fd.load();
    if (fd < 0) {
      sleep_usec(wait_usec);
      continue;
    }
    if (recovery.dead()) {
      // A failed port stays readable with every read failing: it is not read
      // again until it has been opened anew, and nothing else can happen
      // meanwhile, so the loop sleeps until the next attempt is due.
      if (recovery.attempt_due(basics::monotonic_ms()) && reopen_serial_port(fd)) {
        recovery.back();
        pass.port_back();
        continue;
      }
      sleep_usec(static_cast<long>(recovery.ms_until_due(basics::monotonic_ms())) * 1000);
      continue;
    }
    DevicePort port{fd, wait_usec};
    const SerialPass::Outcome outcome = pass.step(port);
    if (outcome == SerialPass::Outcome::port_failed) {
      recovery.failed();
    }
    if (outcome != SerialPass::Outcome::served) {
      sleep_usec(wait_usec);  // the pass waits its 100 ms: no spinning
    }
  }
}
