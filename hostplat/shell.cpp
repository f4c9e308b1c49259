// Shell commands: "/bin/sh -c <command>", with or without its output.
//
// Run with fork and exec instead of system() or popen(): no allocation, the
// child gets only standard input, output and error (never the daemon's
// sockets, serial port or status record), starts with default signal handling
// and an empty signal mask, and the caller's signal handlers never run in the
// child between fork and exec. Other threads keep running; nothing process-wide
// changes while the command runs.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <span>

#include "host_io.h"
#include "orlune.h"

namespace {

// What doSystemReturn leaves in its caller's 512-byte buffer, before the NUL.
constexpr std::size_t output_cap = 511;
constexpr std::size_t max_command = 4096;
// Descriptors to close in the child when close_range is missing (old kernels,
// the user-mode emulator).
constexpr int close_limit_cap = 65536;

int descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > static_cast<rlim_t>(close_limit_cap)) {
    return close_limit_cap;
  }
  return static_cast<int>(limit.rlim_cur);
}

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void exec_shell(const char* command, int output_fd, int fd_limit) {
  if (output_fd >= 0) {
    if (output_fd == STDOUT_FILENO) {
      ::fcntl(output_fd, F_SETFD, 0);
    } else if (::dup2(output_fd, STDOUT_FILENO) < 0) {
      ::_exit(127);
    }
  }
  if (::close_range(3, ~0U, 0) != 0) {
    for (int fd = 3; fd < fd_limit; ++fd) {
      ::close(fd);
    }
  }
  // Handlers of the caller must not run here; ignored signals (SIGPIPE in a
  // daemon) go back to their defaults for the command.
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler != SIG_DFL) {
      ::sigaction(sig, &defaults, nullptr);
    }
  }
  sigset_t none;
  sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
  const char* const argv[] = {"sh", "-c", command, nullptr};
  ::execve("/bin/sh", const_cast<char* const*>(argv), environ);
  ::_exit(127);
}

// Starts the command; with output_fd >= 0 its standard output goes there.
// The child's id, -1 on failure.
pid_t start_shell(const char* command, int output_fd) {
  const int fd_limit = descriptor_limit();
  // Block every signal across fork so no handler runs in the child before it
  // has reset them; the parent gets its mask back at once.
  sigset_t all;
  sigset_t caller_mask;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &caller_mask);
  const pid_t pid = ::fork();
  if (pid == 0) {
    exec_shell(command, output_fd, fd_limit);
  }
  const int fork_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &caller_mask, nullptr);
  errno = fork_errno;
  if (pid < 0) {
    hostplat::report("shell: cannot start \"%s\"", command);
  }
  return pid;
}

// The command's exit status; -1 when it could not be waited for or was killed.
int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return -1;
    }
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

extern "C" int doSystem(const char* command) {
  if (command == nullptr) {
    return -1;
  }
  const pid_t pid = start_shell(command, -1);
  return pid < 0 ? -1 : wait_for(pid);
}

extern "C" int doSystemReturn(char* buf, int len) {
  if (buf == nullptr || len <= 0) {
    return -1;
  }
  // The output replaces the command in the same buffer: keep a copy to run.
  std::array<char, max_command> command{};
  const std::size_t command_len = ::strnlen(buf, static_cast<std::size_t>(len));
  if (command_len >= command.size()) {
    return -1;
  }
  std::memcpy(command.data(), buf, command_len);

  std::array<int, 2> pipe_fds{-1, -1};
  if (::pipe2(pipe_fds.data(), O_CLOEXEC) != 0) {
    hostplat::report("shell: no pipe for \"%s\"", command.data());
    return -1;
  }
  UniqueFd from_child{pipe_fds[0]};
  UniqueFd to_parent{pipe_fds[1]};
  const pid_t pid = start_shell(command.data(), to_parent.get());
  to_parent = UniqueFd{};
  if (pid < 0) {
    return -1;
  }
  const ssize_t kept = hostplat::read_full(from_child.get(), std::span<char>{buf, output_cap});
  // Read the rest to the end and drop it, so the command is not cut short by a
  // full pipe or a broken one.
  std::array<char, 512> discard{};
  while (kept == static_cast<ssize_t>(output_cap) &&
         hostplat::read_full(from_child.get(), discard) > 0) {
  }
  from_child = UniqueFd{};
  wait_for(pid);
  if (kept < 0) {
    return -1;
  }
  buf[kept] = '\0';
  return static_cast<int>(kept);
}
