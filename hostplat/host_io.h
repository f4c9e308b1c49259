// Small helpers shared by the host platform library's files: an owned
// descriptor, whole reads and writes that survive signals, and a diagnostic
// line that leaves errno alone for the caller's perror.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <span>
#include <utility>

namespace hostplat {

// A descriptor with one owner; closed when the owner goes.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd();

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool ok() const { return fd_ >= 0; }
  // Hands the descriptor to the caller, who then closes it.
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// Reads until the buffer is full or the end of the input; the count, -1 on error.
ssize_t read_full(int fd, std::span<char> buf);

// Writes every byte; false on error.
bool write_all(int fd, std::span<const char> bytes);

// One diagnostic line through ORLUNE_printf; errno is kept for the caller.
void report(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace hostplat
