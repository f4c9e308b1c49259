#include "settings_write.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>

#include "fd_io.h"
#include "file_update.h"
#include "record_edit.h"

namespace gatesettings {

namespace {

// A settings file is a few KiB; these bound what gateconf rewrites.
constexpr std::size_t max_file = std::size_t{256} * 1024;
std::array<char, max_file> old_text;
std::array<char, max_file + 1024> new_text;

// The whole file into old_text; its size, or false with errno set.
bool read_all(int fd, std::size_t& size) {
  size = 0;
  for (;;) {
    if (size == old_text.size()) {
      errno = EFBIG;
      return false;
    }
    const ssize_t got = ::read(fd, &old_text[size], old_text.size() - size);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return false;
    }
    if (got == 0) {
      return true;
    }
    size += static_cast<std::size_t>(got);
  }
}

// The steps of one write; each fails with errno set.
bool rewrite(ini::FileUpdate& update, const char* path, std::string_view record, bool& created) {
  if (!update.begin(path)) {
    return false;
  }
  std::size_t old_size = 0;
  created = update.current_fd() < 0;
  if (!created && !read_all(update.current_fd(), old_size)) {
    return false;
  }
  const Edit edit = replace_serial_record({old_text.data(), old_size}, record, new_text);
  if (edit.outcome != EditOutcome::done) {
    errno = edit.outcome == EditOutcome::too_large ? EFBIG : EINVAL;
    return false;
  }
  return ini::write_fully(update.new_fd(), {new_text.data(), edit.size}) && update.commit();
}

}  // namespace

WriteResult write_serial_record(const char* path, std::string_view record) {
  WriteResult result;
  ini::FileUpdate update;
  result.ok = rewrite(update, path, record, result.created);
  result.error = result.ok ? 0 : errno;
  return result;
}

}  // namespace gatesettings
