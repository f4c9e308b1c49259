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

// Applies the keys, read from the current file (or none), to the new file,
// then takes that text back into old_text for the record's edit.
bool put_entries(const ini::FileUpdate& update, std::span<const ini::Entry> entries, bool keep_text,
                 std::size_t& size) {
  ini::FdWriter out(update.new_fd());
  bool copied = false;
  if (update.current_fd() >= 0) {
    ini::FdReader in(update.current_fd());
    copied = ini::copy_with_entries(&in, out, entries);
  } else {
    copied = ini::copy_with_entries(nullptr, out, entries);
  }
  if (!copied || !out.flush()) {
    errno = errno != 0 ? errno : EINVAL;
    return false;
  }
  if (!keep_text) {
    return true;
  }
  // The record's edit writes the file again from its start.
  return ::lseek(update.new_fd(), 0, SEEK_SET) == 0 && read_all(update.new_fd(), size) &&
         ::ftruncate(update.new_fd(), 0) == 0 && ::lseek(update.new_fd(), 0, SEEK_SET) == 0;
}

// The steps of one write; each fails with errno set.
bool rewrite(ini::FileUpdate& update, const char* path, std::string_view record,
             std::span<const ini::Entry> entries, bool& created) {
  if (!update.begin(path)) {
    return false;
  }
  std::size_t old_size = 0;
  created = update.current_fd() < 0;
  if (!entries.empty()) {
    errno = 0;
    if (!put_entries(update, entries, !record.empty(), old_size)) {
      return false;
    }
    if (record.empty()) {
      return update.commit();
    }
  } else if (!created && !read_all(update.current_fd(), old_size)) {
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
  return write_settings_change(path, record, {});
}

WriteResult write_settings_change(const char* path, std::string_view record,
                                  std::span<const ini::Entry> entries) {
  WriteResult result;
  if (record.empty() && entries.empty()) {
    errno = EINVAL;  // nothing to write is no write
    result.error = EINVAL;
    return result;
  }
  ini::FileUpdate update;
  result.ok = rewrite(update, path, record, entries, result.created);
  result.error = result.ok ? 0 : errno;
  return result;
}

}  // namespace gatesettings
