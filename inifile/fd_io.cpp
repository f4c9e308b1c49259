/*
 * Buffers descriptor I/O for the INI code. FdReader refills its 4096-byte buffer with pread at its
 * own offset_ whenever pos_ reaches end_, whether through get() or chunk(); end of file just
 * returns false, while a read error sets failed_, which nothing here clears, not even rewind().
 * FdWriter gathers bytes in its buffer, writes it out through write_fully when the next put would
 * overflow it, and latches the first write error so that flush() reports it.
 */
#include "fd_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ini {

bool FdReader::fill() {
  if (failed_) {
    return false;
  }
  pos_ = 0;
  end_ = 0;
  for (;;) {
    const ssize_t got = ::pread(fd_, buffer_.data(), buffer_.size(), offset_);
    if (got > 0) {
      end_ = static_cast<std::size_t>(got);
      offset_ += got;
      return true;
    }
    if (got == 0) {
      return false;
    }
    if (errno != EINTR) {
      failed_ = true;
      return false;
    }
  }
}

std::string_view FdReader::chunk() {
  if (pos_ == end_ && !fill()) {
    return {};
  }
  return {buffer_.data() + pos_, end_ - pos_};
}

bool FdReader::rewind() {
  pos_ = 0;
  end_ = 0;
  offset_ = 0;
  return !failed_;
}

void skip_byte_order_mark(FdReader& in) {
  constexpr std::string_view mark = "\xEF\xBB\xBF";
  if (in.chunk().starts_with(mark)) {
    in.consume(mark.size());
  }
}

bool write_fully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t done = ::write(fd, bytes.data(), bytes.size());
    if (done < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(done));
  }
  return true;
}

void FdWriter::put(std::string_view bytes) {
  // An empty view may have no data at all: memcpy must not see its null pointer.
  if (failed_ || bytes.empty()) {
    return;
  }
  // With used_ at 4000, a 200-byte put overflows 4096: the 4000 buffered bytes go out first, then
  // the 200 are copied in.
  if (used_ + bytes.size() > buffer_.size()) {
    if (!write_all({buffer_.data(), used_})) {
      return;
    }
    used_ = 0;
    // Too big for the buffer: straight through.
    if (bytes.size() > buffer_.size()) {
      write_all(bytes);
      return;
    }
  }
  std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
}

bool FdWriter::flush() {
  if (!failed_ && used_ > 0) {
    write_all({buffer_.data(), used_});
  }
  used_ = 0;
  return !failed_;
}

bool FdWriter::write_all(std::string_view bytes) {
  if (!write_fully(fd_, bytes)) {
    failed_ = true;
  }
  return !failed_;
}

}  // namespace ini
