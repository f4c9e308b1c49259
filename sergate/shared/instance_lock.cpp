#include "instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>

#include "device_path.h"
#include "gateway_status_lines.h"

namespace instance_lock {
namespace {

constexpr std::string_view socket_suffix = ".sock";
constexpr std::string_view lock_suffix = ".lock";

}  // namespace

bool lock_path_for(std::string_view socket_path, std::span<char> out) {
  std::string_view stem = socket_path;
  if (stem.ends_with(socket_suffix)) {
    stem.remove_suffix(socket_suffix.size());
  }
  if (stem.empty() || stem.size() + lock_suffix.size() + 1 > out.size()) {
    return false;
  }
  auto end = std::copy(stem.begin(), stem.end(), out.begin());
  end = std::copy(lock_suffix.begin(), lock_suffix.end(), end);
  *end = '\0';
  return true;
}

pid_t holder_in(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  pid_t pid = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (result.ec != std::errc{} || result.ptr != text.data() + text.size() || pid <= 0) {
    return 0;
  }
  return pid;
}

Result take() {
  Result result;
  const device::Path socket{gatestatus::status_socket_path};
  std::array<char, device::max_path> path{};
  if (!socket.ok() || !lock_path_for(socket.view(), path)) {
    result.error = ENAMETOOLONG;
    return result;
  }
  // Never closed: the lock lasts as long as the process. CLOEXEC: no program
  // sergate starts keeps it after sergate has gone.
  const int fd = ::open(path.data(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    result.error = errno;
    return result;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    result.error = errno;
    if (errno == EWOULDBLOCK) {
      std::array<char, 32> text{};
      const ssize_t n = ::pread(fd, text.data(), text.size() - 1, 0);
      result.outcome = Outcome::taken;
      result.holder = n > 0 ? holder_in({text.data(), static_cast<std::size_t>(n)}) : 0;
    }
    ::close(fd);
    return result;
  }
  // Ours: the PID for whoever is refused next, and for a person who looks.
  std::array<char, 24> pid{};
  const int len = std::snprintf(pid.data(), pid.size(), "%d\n", static_cast<int>(::getpid()));
  if (::ftruncate(fd, 0) != 0 ||
      ::pwrite(fd, pid.data(), static_cast<std::size_t>(len), 0) != len) {
    std::perror("Instance lock");  // held all the same; only the PID is not shown
  }
  result.outcome = Outcome::held;
  return result;
}

}  // namespace instance_lock
