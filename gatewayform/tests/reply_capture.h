// What a reply writer wrote, caught in a memory file.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <string>

#include "unique_fd.h"

namespace gatewayform {

// Gives a test a descriptor to hand to a reply writer, then reads back all that was written.
class ReplyCapture {
 public:
  ReplyCapture() : fd_(::memfd_create("reply", MFD_CLOEXEC)) {}
  [[nodiscard]] int fd() const { return fd_.get(); }
  [[nodiscard]] std::string text() const {
    std::string all;
    std::array<char, 4096> buf{};
    ssize_t n = 0;
    off_t at = 0;
    // pread from an explicit offset leaves the file position alone, so the writer can keep
    // appending; the loop ends at end of file or on a read error.
    while ((n = ::pread(fd_.get(), buf.data(), buf.size(), at)) > 0) {
      all.append(buf.data(), static_cast<std::size_t>(n));
      at += n;
    }
    return all;
  }

 private:
  UniqueFd fd_;
};

}  // namespace gatewayform
