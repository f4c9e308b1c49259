#include "warden_daemon.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "daemon_exports.h"
#include "device_log.h"
#include "device_path.h"
#include "ini_file.h"
#include "orlune.h"
#include "status_source.h"
#include "stop_signal.h"
#include "warden_tick.h"

namespace pinwarden {

namespace {

constexpr const char* status_path = "/var/tmp/olps0";
constexpr const char* settings_path = "/media/realroot/nvram.ini";
constexpr int button_line = 1;
constexpr int led_line = 9;
constexpr int tick_milliseconds = 200;
constexpr int all_priorities = 0xff;

// The status descriptor: -1 until the source is open and again once closed.
// Only the main flow touches it; SIGTERM merely records itself (stop_signal.h).
int status_descriptor = -1;

// The lines are files of the platform library, which may block on them (see
// OutsideCall): SIGTERM ends the daemon even then.
class PlatformLines final : public WardenLines {
 public:
  int button_level() override {
    const OutsideCall call;
    return getgpio(button_line);
  }
  int led_level() override {
    const OutsideCall call;
    return getgpio(led_line);
  }
  int write_led(int level) override {
    const OutsideCall call;
    return setgpio(led_line, level);
  }
};

// The status source may be a FIFO (a pipe-like provider): it is opened
// without waiting for a writer and read without waiting for data; a read that
// finds none fails with EAGAIN and the record keeps its bytes. The descriptor
// is made non-blocking here too, in case the platform library left the flag
// out.
int open_status_source() {
  int fd = -1;
  {
    const OutsideCall call;
    fd = getfile_descript(status_path, O_RDONLY | O_NONBLOCK);
  }
  if (fd > 0) {
    const int status = ::fcntl(fd, F_GETFL);
    if (status >= 0 && (status & O_NONBLOCK) == 0) {
      (void)::fcntl(fd, F_SETFL, status | O_NONBLOCK);
    }
  }
  return fd;
}

void read_status(std::span<uint8_t> record) {
  if (read_status_record(status_descriptor, record) == -1) {
    std::perror("PinWarden read");
  }
}

void run_command(Command command) {
  switch (command) {
    case Command::reboot:
      doSystem("reboot");
      break;
    case Command::remove_settings: {
      // Through the INI library, under the lock its writers take: a save
      // busy at this moment ends first and cannot put the file back, and the
      // temporary copies a cut-short save left (each holding every setting,
      // the pre-shared key among them) go too. The path is resolved under the
      // device root, so a simulated device never deletes the machine's own
      // settings.
      const device::Path settings{settings_path};
      bool removed = false;
      if (settings.ok()) {
        const OutsideCall call;
        removed = ini_removefile(settings.c_str()) == 1;
      }
      if (!removed) {
        ORLUNE_printf("PinWarden: settings file not removed");
      }
      break;
    }
  }
}

}  // namespace

void terminate(int /*signum*/) {
  if (status_descriptor > 0) {
    ::close(status_descriptor);
    status_descriptor = -1;
  }
  device::close_log();
  std::exit(0);  // NOLINT(concurrency-mt-unsafe): one thread
}

void run_daemon() {
  device::open_log("PinWarden", LOG_PID | LOG_NDELAY, LOG_DAEMON);
  setlogmask(all_priorities);  // NOLINT(concurrency-mt-unsafe): one thread
  install_stop_signal(SIGTERM);

  if (getSystemReady() == -1) {
    ORLUNE_printf("System not initialize yet");
    terminate(SIGTERM);
  }
  const int opened = open_status_source();
  if (opened <= 0) {
    // Descriptor 0 counts as a failure too and is left alone.
    olsleep(5, 0);
    terminate(SIGTERM);
  }
  status_descriptor = opened;

  LoopState state;
  StatusRecord record{};
  read_status(record);

  PlatformLines lines;
  while (status_descriptor > 0) {
    if (wait_for_stop(tick_milliseconds)) {
      terminate(SIGTERM);
    }
    const TickActions actions = run_tick(state, signal_status_of(record), lines);
    for (const char* line : actions.logs()) {
      device::log_line(LOG_INFO, line);
    }
    for (const Command command : actions.to_run()) {
      run_command(command);
    }
    if (actions.leave_loop) {
      break;
    }
    if (actions.reread_status) {
      read_status(record);
    }
  }
  terminate(SIGTERM);
}

}  // namespace pinwarden
