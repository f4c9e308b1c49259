#include "serial_loop.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include "at_interpreter.h"
#include "command_gatherer.h"
#include "daemon_exports.h"
#include "data_packer.h"
#include "data_socket.h"
#include "gateway_state.h"
#include "line_errors.h"
#include "net_link.h"
#include "orlune.h"
#include "port_recovery.h"
#include "port_write.h"
#include "serial_input.h"
#include "status_counters.h"

namespace {

// Sends gathered bytes on the connection they were gathered for, and on no
// other.
class NetworkSender final : public PacketSender {
 public:
  int send(const LineBuffer& buffer) override { return send_to_connection(buffer, connection); }
  data_socket::Connection connection = 0;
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

int64_t monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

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

}  // namespace

void run_serial_loop() {
  NetworkSender sender;
  DataPacker packer{port_info.cmdbuf, sender};
  ReadFailureReport failure;
  PortRecovery recovery;
  const long wait_usec = port_info.poll_usec;
  SerialInput input{static_cast<int>(wait_usec / 1000)};
  LineErrorReport line_errors;
  line_errors.check(port_info.fd.load());  // the counters' baseline
  // The mode follows the data socket, looked at when the wait is over, so a
  // connection made during the wait already takes the bytes that ended it.
  // Bytes gathered for one connection belong to it: when it has ended (and
  // maybe another has begun meanwhile) they are dropped and counted.
  const auto data_mode = [&packer, &sender] {
    const data_socket::Connection now = data_socket::current();
    if (sender.connection != 0 && now != sender.connection) {
      const uint32_t dropped = packer.on_connection_end();
      if (dropped > 0) {
        gateway_status::error_line("Connection closed: %u serial bytes dropped", dropped);
        gateway_status::count_serial_dropped(dropped);
      }
    }
    sender.connection = now;
    return now != 0;
  };
  // With nothing gathered the loop sleeps in the wait on the port until a
  // byte comes or the port fails: no tick. Nothing else needs one: a change
  // of mode matters only to gathered bytes (and while bytes are gathered the
  // 100 ms wait runs), the echo switch and the debug level are read as a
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
      if (recovery.attempt_due(monotonic_ms()) && reopen_serial_port(fd)) {
        recovery.back();
        failure.succeeded();
        line_errors.reset();
        line_errors.check(fd);
        continue;
      }
      sleep_usec(static_cast<long>(recovery.ms_until_due(monotonic_ms())) * 1000);
      continue;
    }
    DevicePort port{fd, wait_usec};
    const SerialEvent event = input.next(port, port_info.cmdbuf.len > 0);
    switch (event.kind) {
      case SerialEvent::Kind::silence:
        if (data_mode()) {
          packer.on_silence();  // 100 ms without input: the gathered data leaves
        }
        line_errors.check(fd);  // a burst has ended: did the line lose any of it?
        break;
      case SerialEvent::Kind::empty:
        break;
      case SerialEvent::Kind::failed:
        if (failure.failed(event.result, event.error)) {
          recovery.failed();
          // No silence will come from a failed port: what was gathered leaves now.
          if (data_mode()) {
            packer.on_silence();
          }
        }
        sleep_usec(wait_usec);  // the pass waits its 100 ms: no spinning
        break;
      case SerialEvent::Kind::chunk:
        failure.succeeded();
        if (verbose.load() != 0) {
          packet_dump("UART", static_cast<int>(event.bytes.size()), event.bytes.data());
        }
        if (data_mode()) {
          note_serial_gathered(static_cast<uint32_t>(event.bytes.size()));
          packer.on_chunk(event.bytes);
        } else {
          serve_command_chunk(fd, event.bytes);
        }
        break;
    }
  }
}
