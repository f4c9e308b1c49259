#include "shutdown.h"

#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "daemon_exports.h"
#include "data_socket.h"
#include "decimal_text.h"
#include "engine_wake.h"
#include "gateway_state.h"
#include "orlune.h"
#include "port_lock.h"
#include "status_record.h"
#include "status_socket.h"

std::atomic<int32_t> engine_thread_result{-1};
std::atomic<int32_t> wan_thread_result{-1};
pthread_t thread_pth_tcpip_tcp_run{};
pthread_t thread_check_wan{};

namespace {

// Set by the first caller of terminate or exit_process; whoever comes later
// waits for that caller to end the process.
std::atomic<bool> process_end_claimed{false};

sigset_t handled_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : {SIGHUP, SIGINT, SIGTERM, SIGUSR1, SIGUSR2}) {
    sigaddset(&set, sig);
  }
  return set;
}

// The one place signals are acted on. Being an ordinary thread, it may log,
// read settings and shut sockets down, which a signal handler may not.
void* signal_thread(void* /*arg*/) {
  const sigset_t set = handled_signals();
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) {
      continue;
    }
    if (sig == SIGHUP || sig == SIGINT || sig == SIGTERM) {
      terminate(sig);
    }
    reload_verbose(sig);
  }
}

// Takes a descriptor out of use. The network engine may be inside a write to
// the serial port at this very moment, so the number is not closed here: a
// file opened meanwhile could get it and receive that write. The process ends
// a few steps later and the kernel closes it then.
void retire_descriptor(std::atomic<int32_t>& fd) {
  if (fd.load() > 0) {
    fd.store(-1);
  }
}

}  // namespace

bool claim_process_end() { return !process_end_claimed.exchange(true); }

void wait_for_process_end() {
  for (;;) {
    ::pause();
  }
}

void exit_process(int status) {
  if (!claim_process_end()) {
    wait_for_process_end();
  }
  port_lock::release(port_info.fd.load());
  // As in terminate: no static destructors under threads that may still run.
  (void)std::fflush(nullptr);
  ::_exit(status);
}

void terminate(int sig) {
  if (!claim_process_end()) {
    wait_for_process_end();
  }
  ORLUNE_printf("ignore %d", sig);
  running.store(0);
  raise_stop_signal();
  ORLUNE_printf("net_info.sockaddr.sockfd %d", data_socket::shown_fd());
  close_data_socket();
  ORLUNE_printf("net_info.sockaddr.sockfd %d", data_socket::shown_fd());
  // The worker threads get no signal: the five signals are blocked in them,
  // and the process ends a few lines below, so there is no wait left to cut
  // short. The cleared flags stop their loops should they look first.
  if (engine_thread_result.load() == 0) {
    net_state.store(0);
    ORLUNE_printf("Thread thread_tcpip_tcp_run finished");
  }
  if (wan_thread_result.load() == 0) {
    check_wan_run.store(0);
    ORLUNE_printf("Thread thread_check_wan finished");
  }
  // Its thread is joined (bounded): a client never finds a socket that
  // nobody answers.
  status_socket::stop_thread();
  port_lock::release(port_info.fd.load());
  retire_descriptor(port_info.fd);
  retire_descriptor(status_record_fd);
  closelog();
  // _exit, not exit: the other threads keep running until the process is
  // gone, and must not meet static destructors or atexit handlers on the way.
  // Nothing is left in stdio buffers: every line went out in its own write.
  ::_exit(0);
}

void reload_verbose(int sig) {
  if (sig != SIGUSR1) {
    return;
  }
  std::array<char, 64> value{};
  if (doGetNvram("Debug", "serial", value.data()) < 0) {
    return;
  }
  value.back() = '\0';
  const int32_t level = decimal_prefix(std::string_view{value.data()});
  verbose.store(level);
  ORLUNE_printf("pgetbuf %s, verbose %d", value.data(), level);
}

int start_signal_thread() {
  const sigset_t set = handled_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  pthread_t thread{};
  const int result = pthread_create(&thread, nullptr, signal_thread, nullptr);
  if (result == 0) {
    (void)pthread_setname_np(thread, "sergate-signal");
  }
  return result;
}
