// Thin, allocation-free I/O over file descriptors for the INI library: a
// buffered byte reader and a buffered writer. Every call
// retries on EINTR and reports failure through its result.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include "unique_fd.h"

namespace ini {

// Reads a regular file through a fixed buffer, so lines of any length stream
// through without being held whole. Reads at an offset of its own (pread), so
// two readers of one descriptor go their own ways.
class FdReader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}

  // The next byte (0..255), or -1 at the end of the file or on a read error.
  int get() {
    if (pos_ == end_ && !fill()) {
      return -1;
    }
    return static_cast<unsigned char>(buffer_[pos_++]);
  }
  // The bytes buffered so far, refilling when none are left; empty at the end.
  std::string_view chunk();
  void consume(std::size_t count) { pos_ += count; }
  // Starts again at the beginning of the file.
  bool rewind();
  bool failed() const { return failed_; }

 private:
  bool fill();

  int fd_;
  off_t offset_ = 0;  // of the byte after the buffered ones
  std::array<char, 4096> buffer_{};
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool failed_ = false;
};

// At the start of a file: steps over a UTF-8 byte-order mark, which editors
// on other systems put before the first line. It is not part of that line.
void skip_byte_order_mark(FdReader& in);

// Writes to a descriptor through a fixed buffer. After the first failure every
// further call does nothing, so a caller checks once, at flush().
class FdWriter {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}

  void put(std::string_view bytes);
  void put(char byte) { put(std::string_view(&byte, 1)); }
  // Hands everything buffered to the kernel; false when any write failed.
  bool flush();

 private:
  bool write_all(std::string_view bytes);

  int fd_;
  std::array<char, 4096> buffer_{};
  std::size_t used_ = 0;
  bool failed_ = false;
};

// write(2) of all the bytes, retrying short writes and EINTR.
bool write_fully(int fd, std::string_view bytes);

}  // namespace ini
