#include "startup.h"

#include <pthread.h>
#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "at_commands.h"
#include "command_line.h"
#include "daemon_exports.h"
#include "engine_thread.h"
#include "engine_wake.h"
#include "gateway_state.h"
#include "instance_lock.h"
#include "link_section.h"
#include "modbus_counters.h"
#include "modbus_gateway.h"
#include "modbus_section.h"
#include "orlune.h"
#include "port_lock.h"
#include "port_mode.h"
#include "port_write.h"
#include "serial_loop.h"
#include "serial_record.h"
#include "serial_section.h"
#include "shutdown.h"
#include "status_counters.h"
#include "status_record.h"
#include "status_socket.h"
#include "wan_monitor.h"

namespace {

constexpr std::string_view fallback_line =
    "Serial configuration is incompatible so please change it, so now server with port 60000, "
    "115200 8N1 no flow control";

void log_command_list() {
  ORLUNE_printf("Support command list");
  int index = 0;
  for (const AtCommand& command : at_commands) {
    ORLUNE_printf("%d: %.*s", index++, static_cast<int>(command.text.size()), command.text.data());
  }
}

// Reads and applies the "Serial" record, or the built-in one when the store
// has none; a refused record ends the program.
void apply_serial_settings(const char* program) {
  std::array<char, 512> record{};
  int length = doGetNvramSection("Serial", record.data());
  record.back() = '\0';
  if (length <= 0) {
    record.fill('\0');
    fallback_serial_record.copy(record.data(), record.size() - 1);
    length = static_cast<int>(fallback_serial_record.size());
    ORLUNE_printf("%.*s", static_cast<int>(fallback_line.size()), fallback_line.data());
  }
  length = std::min(length, static_cast<int>(record.size()) - 1);
  ORLUNE_printf("Serial iptions[%d] %s", length, record.data());
  if (parse_serial_section(record.data(), length) == -1) {
    ORLUNE_printf("Cannot parse Serial section");
    print_usage(stderr, program);
    exit_process(1);
  }
}

void log_settings() {
  ORLUNE_printf("port_info.mode %d", port_info.mode);
  ORLUNE_printf("port_info.rs232 %d", port_info.rs232);
  ORLUNE_printf("port_info.portname %s", port_info.portname.data());
  ORLUNE_printf("port_info.baudrate %d", port_info.baudrate);
  ORLUNE_printf("port_info.data %d", port_info.data);
  ORLUNE_printf("port_info.parity %d", port_info.parity);
  ORLUNE_printf("port_info.stop %d", port_info.stop);
  ORLUNE_printf("port_info.flow %d", port_info.flow);
  ORLUNE_printf("port_info.quiet %d", port_info.quiet);
  ORLUNE_printf("port_info.visible %d", port_info.visible);
  ORLUNE_printf("net_info.protocol %d", net_info.protocol);
  ORLUNE_printf("net_info.hostipaddr %s", net_info.hostipaddr.data());
  ORLUNE_printf("net_info.port %d", net_info.port);
  ORLUNE_printf("net_info.socktimeout %d", static_cast<int>(net_info.socktimeout));
  ORLUNE_printf("net_info.udp_src_port %d", net_info.udp_src_port);
}

// Waits until the port-mode switch shows the wiring the settings ask for,
// reading it every 1.5 s. With no matching value it waits for a signal.
void wait_for_port_mode() {
  running.store(0);
  const char* label = port_mode_label(port_info.rs232, port_info.flow);
  const int awaited = awaited_switch_value(port_info.rs232, port_info.flow);
  bool matched = false;
  while (!matched) {
    olsleep(1, 500000);
    const uint8_t value = switch_value(getgpio(4), getgpio(5), getgpio(6));
    ORLUNE_printf("%s %02x", label, value);
    matched = value == awaited;
  }
  running.store(1);
}

// Bytes that waited on the port before start-up are traced and discarded.
void drain_serial_port() {
  for (;;) {
    std::array<uint8_t, 256> chunk{};
    const ssize_t n = ::read(port_info.fd.load(), chunk.data(), chunk.size() - 1);
    if (n <= 0) {
      return;
    }
    packet_dump("READ UART", static_cast<int>(n), chunk.data());
  }
}

// One sergate per device: a second one ends here with status 1, before it
// touches the status record, the status socket or a port. True when this
// one may answer on the status socket.
bool claim_the_device() {
  const instance_lock::Result lock = instance_lock::take();
  switch (lock.outcome) {
    case instance_lock::Outcome::held:
      return true;
    case instance_lock::Outcome::taken:
      if (lock.holder != 0) {
        ORLUNE_printf("Another sergate (PID %d) runs on this device: not starting",
                      static_cast<int>(lock.holder));
      } else {
        ORLUNE_printf("Another sergate runs on this device: not starting");
      }
      exit_process(1);
    case instance_lock::Outcome::unavailable:
      break;
  }
  // No lock file can be made where the socket lives: neither can the socket.
  std::array<char, 128> text{};
  ORLUNE_printf("Instance lock: %s; running without the status socket",
                strerror_r(lock.error, text.data(), text.size()));
  return false;
}

[[noreturn]] void refuse_taken_port(const port_lock::Holder& holder) {
  port_lock::report_port_taken(port_info.portname.data(), holder);
  exit_process(1);
}

// Opens the serial port as sergate's alone (see port_lock.h): the lock file
// first, so a program that honours it is named before the port is touched,
// then the flock and TIOCEXCL on the open port. A taken port ends the program
// with status 1, as one that cannot be opened does.
int open_port_alone() {
  port_lock::Holder holder{};
  if (port_lock::take_lock_file(port_info.portname.data(), holder) == port_lock::Take::held) {
    refuse_taken_port(holder);
  }
  const int fd =
      openport(port_info.portname.data(), port_info.baudrate, static_cast<uint8_t>(port_info.flow),
               static_cast<uint8_t>(port_info.data), static_cast<uint8_t>(port_info.stop),
               static_cast<uint8_t>(port_info.parity));
  if (fd < 0) {
    const int error = errno;
    if (error == EBUSY) {  // another program set TIOCEXCL
      port_lock::find_flock_holder(port_info.portname.data(), holder);
      refuse_taken_port(holder);
    }
    errno = error;
    std::perror("Serial port open");
    exit_process(1);
  }
  if (!port_lock::claim_port(fd, port_info.portname.data(), holder)) {
    refuse_taken_port(holder);
  }
  return fd;
}

[[noreturn]] void fail_thread_start(int error, const char* what, const char* program) {
  errno = error;
  std::perror(what);
  print_usage(stderr, program);
  // The serial port is taken out of use; the exit closes it. The network
  // engine may already run and write to it, so its number is not freed early.
  if (port_info.fd.load() > 0) {
    port_info.fd.store(-1);
  }
  exit_process(1);
}

void start_engine_thread(const char* program) {
  const int engine = pthread_create(&thread_pth_tcpip_tcp_run, nullptr, pth_tcpip_tcp_run, nullptr);
  engine_thread_result.store(engine);
  if (engine != 0) {
    fail_thread_start(engine, "Error create thread_pth_tcpip_tcp_run on main", program);
  }
  // Named for `ps -L`, `top -H` and /proc/<pid>/task/*/comm.
  (void)pthread_setname_np(thread_pth_tcpip_tcp_run, "sergate-net");
}

// `engine`: the network engine's thread too (not in the Modbus mode, whose
// gateway serves the network from the main thread).
void start_worker_threads(const char* program, bool engine_too) {
  if (engine_too) {
    start_engine_thread(program);
  }
  const int wan = pthread_create(&thread_check_wan, nullptr, check_wan, nullptr);
  wan_thread_result.store(wan);
  if (wan != 0) {
    fail_thread_start(wan, "Error create thread_check_wan on main", program);
  }
  (void)pthread_setname_np(thread_check_wan, "sergate-wan");
}

}  // namespace

int run_gateway(const char* program) {
  openlog("SerGate", LOG_PID | LOG_NDELAY, LOG_DAEMON);
  setlogmask(LOG_UPTO(LOG_DEBUG));  // NOLINT(concurrency-mt-unsafe): one thread yet
  gateway_status::note_start();

  if (getSystemReady() == -1) {
    ORLUNE_printf("System not initialize yet");
    terminate(15);
  }
  log_command_list();

  const int signals = start_signal_thread();
  if (signals != 0) {
    errno = signals;
    std::perror("Error create signal thread on main");
    exit_process(1);
  }
  wan_addr.store(0);
  if (verbose.load() == 0) {
    reload_verbose(SIGUSR1);
  }
  if (port_info.portname[0] == '\0') {
    exit_process(0);
  }
  const bool status_socket_allowed = claim_the_device();

  open_status_record();
  apply_serial_settings(program);
  apply_link_settings();
  const modbus::ModbusSettings modbus = read_modbus_section();
  const bool modbus_mode = modbus_mode_applies(modbus);
  if (modbus_mode) {
    modbus_counters::set_mode_on();
  }
  if (verbose.load() == 1) {
    log_settings();
  }
  net_info.socktimeout = link_settings.idle_timeout_s;
  wait_for_port_mode();

  std::array<char, 32> pintfwan{};
  if (get_wan_interface(pintfwan.data(), static_cast<int>(pintfwan.size())) < 0) {
    ORLUNE_printf("Couldn't get WAN interface");
  }
  const int fd = open_port_alone();
  make_port_nonblocking(fd);
  port_info.fd.store(fd);
  const uint8_t wan_up = wan_has_ip(pintfwan.data());
  port_info.wan_up.store(wan_up);
  if (wan_up == 0) {
    ORLUNE_printf("WAN Interface is %s but it doesn't has IP", pintfwan.data());
  }
  drain_serial_port();
  port_info.poll_usec = 100000;
  if (!open_engine_wake()) {
    std::perror("Engine wake-up");  // the engine then looks about every second
  }
  // Without it the gateway serves as ever; only its status cannot be asked.
  if (status_socket_allowed && status_socket::open_listener()) {
    (void)status_socket::start_thread();
  }
  start_worker_threads(program, !modbus_mode);

  if (!modbus_mode) {
    run_serial_loop();
  } else if (!run_modbus_gateway(modbus)) {
    terminate(0);  // as the TCP server's engine ends the process when it cannot listen
  }

  // The loop ends only when terminate has cleared `running`: leave the end
  // of the process to it.
  if (!claim_process_end()) {
    wait_for_process_end();
  }
  const int open_fd = port_info.fd.load();
  port_lock::release(open_fd);
  if (open_fd > 0) {
    ::close(open_fd);
  }
  return 0;
}
