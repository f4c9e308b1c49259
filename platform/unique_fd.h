// A descriptor with one owner, closed when the owner goes. Move-only: the
// moved-from object holds -1 and closes nothing.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool ok() const { return fd_ >= 0; }
  // Hands the descriptor over; the new owner closes it.
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }
  void reset() { (void)close(); }
  // Closes now and reports whether the kernel accepted the close (a file's
  // last write errors show up here). Linux frees the descriptor even when
  // close() reports EINTR, so it is never retried.
  bool close() {
    if (fd_ < 0) {
      return true;
    }
    const int result = ::close(std::exchange(fd_, -1));
    return result == 0 || errno == EINTR;
  }

 private:
  int fd_ = -1;
};
