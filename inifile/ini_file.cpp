// The C entry points of libminIni.so.1: argument checks around the reader, the
// writer and the file update. Only these symbols leave the library.
#include "ini_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <span>
#include <string_view>

#include "fd_io.h"
#include "file_update.h"
#include "ini_reader.h"
#include "ini_syntax.h"
#include "ini_writer.h"

#define INI_EXPORT __attribute__((visibility("default")))

namespace {

// Stores the entries (checked by the caller) as one update of the file.
int store_entries(std::span<const ini::Entry> entries, const char* path) {
  ini::FileUpdate update;
  // begin() takes the lock and opens both files; on any later failure, update's destructor unlinks
  // the uncommitted copy, so the old file stays as it was.
  if (!update.begin(path)) {
    return 0;
  }
  ini::FdWriter out(update.new_fd());
  bool copied = false;
  // A descriptor of -1 means no file yet, so the entries are written from nothing.
  if (update.current_fd() >= 0) {
    ini::FdReader in(update.current_fd());
    copied = ini::copy_with_entries(&in, out, entries);
  } else {
    copied = ini::copy_with_entries(nullptr, out, entries);
  }
  // The flush must come before commit(), which fsyncs and renames; otherwise bytes still buffered
  // would be missing from the renamed file.
  return copied && out.flush() && update.commit() ? 1 : 0;
}

int remove_lines(const ini::Removal& removal, const char* path) {
  ini::FileUpdate update;
  if (!update.begin(path)) {
    return 0;
  }
  if (update.current_fd() < 0) {
    // begin() has already made an empty copy; it is never committed, so the destructor removes it.
    return 1;  // nothing to remove; no file is made for it
  }
  ini::FdWriter out(update.new_fd());
  ini::FdReader in(update.current_fd());
  // Both readers share one descriptor but keep separate pread offsets, so each moves through the
  // file on its own.
  ini::FdReader classify(update.current_fd());
  const bool copied = ini::copy_without(in, classify, out, removal);
  return copied && out.flush() && update.commit() ? 1 : 0;
}

// Copies text into buffer, cut to size - 1 characters; its length.
int copy_cut(std::string_view text, char* buffer, int size) {
  // Callers guarantee size > 0, so size - 1 does not wrap. With text "abcdef" and size 4, length
  // is 3 and buffer holds "abc".
  const std::size_t length = std::min(text.size(), static_cast<std::size_t>(size) - 1);
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
  return static_cast<int>(length);
}

}  // namespace

extern "C" {

INI_EXPORT int ini_gets(const char* section, const char* key, const char* default_value,
                        char* buffer, int buffer_size, const char* filename) {
  if (buffer == nullptr || buffer_size <= 0) {
    return 0;
  }
  // A negative result means the file, section or key is missing, or an argument is null; only then
  // is the default copied.
  const int length = ini_readvalue(section, key, buffer, buffer_size, filename);
  if (length >= 0) {
    return length;
  }
  return copy_cut(default_value != nullptr ? default_value : "", buffer, buffer_size);
}

INI_EXPORT int ini_getsection(int index, char* buffer, int buffer_size, const char* filename) {
  if (buffer == nullptr || buffer_size <= 0) {
    return 0;
  }
  // The buffer is emptied first, so every 0 return below leaves an empty string.
  buffer[0] = '\0';
  if (index < 0 || filename == nullptr) {
    return 0;
  }
  const UniqueFd fd = ini::open_regular_file(filename);
  if (!fd.ok()) {
    return 0;
  }
  return ini::read_section_name(fd.get(), static_cast<std::size_t>(index), buffer,
                                static_cast<std::size_t>(buffer_size));
}

INI_EXPORT int ini_puts(const char* section, const char* key, const char* value,
                        const char* filename) {
  if (section == nullptr || filename == nullptr || !ini::valid_section(section)) {
    return 0;
  }
  if (key == nullptr) {
    // An empty key in the Removal selects the whole section.
    return remove_lines(ini::Removal{section, {}}, filename);
  }
  if (!ini::valid_key(key)) {
    return 0;
  }
  if (value == nullptr) {
    return remove_lines(ini::Removal{section, key}, filename);
  }
  const ini::Entry entry{section, key, value};
  if (!ini::valid_value(entry.value)) {
    return 0;
  }
  return store_entries(std::span<const ini::Entry>(&entry, 1), filename);
}

INI_EXPORT int ini_putkeys(const char* section, const char* const* keys, const char* const* values,
                           int count, const char* path) {
  // The bound on count keeps every entry inside the fixed entries array.
  if (section == nullptr || keys == nullptr || values == nullptr || path == nullptr || count <= 0 ||
      static_cast<std::size_t>(count) > ini::max_entries || !ini::valid_section(section)) {
    return 0;
  }
  std::array<ini::Entry, ini::max_entries> entries;
  const std::span<const char* const> key_list(keys, static_cast<std::size_t>(count));
  const std::span<const char* const> value_list(values, static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < key_list.size(); ++i) {
    if (key_list[i] == nullptr || value_list[i] == nullptr || !ini::valid_key(key_list[i]) ||
        !ini::valid_value(value_list[i])) {
      return 0;
    }
    entries[i] = ini::Entry{section, key_list[i], value_list[i]};
    // Each key is compared with the ones before it; a match refuses the whole batch before the
    // file is touched.
    for (std::size_t j = 0; j < i; ++j) {
      if (entries[j].key == entries[i].key) {
        return 0;
      }
    }
  }
  return store_entries(std::span<const ini::Entry>(entries.data(), key_list.size()), path);
}

INI_EXPORT int ini_putrecord(const char* section, const char* line, const char* path) {
  if (section == nullptr || line == nullptr || path == nullptr) {
    return 0;
  }
  const ini::Record record{section, line};
  if (!ini::valid_section(record.section) || !ini::valid_record(record.line)) {
    return 0;
  }
  ini::FileUpdate update;
  if (!update.begin(path)) {
    return 0;
  }
  ini::FdWriter out(update.new_fd());
  // Starting at read_failed means only an explicit copied result leads to a commit.
  ini::RecordCopy copied = ini::RecordCopy::read_failed;
  if (update.current_fd() >= 0) {
    ini::FdReader in(update.current_fd());
    copied = ini::copy_with_record(&in, out, record);
  } else {
    copied = ini::copy_with_record(nullptr, out, record);
  }
  return copied == ini::RecordCopy::copied && out.flush() && update.commit() ? 1 : 0;
}

INI_EXPORT int ini_removefile(const char* path) {
  if (path == nullptr) {
    return 0;
  }
  ini::FileUpdate update;
  // remove() also reports success when the file never existed.
  return update.remove(path) ? 1 : 0;
}

INI_EXPORT int ini_readvalue(const char* section, const char* key, char* buf, int size,
                             const char* path) {
  if (buf == nullptr || size <= 0) {
    return -1;
  }
  // buf is emptied before the argument checks, so every -1 return leaves "".
  buf[0] = '\0';
  if (section == nullptr || key == nullptr || path == nullptr) {
    return -1;
  }
  const UniqueFd fd = ini::open_regular_file(path);
  if (!fd.ok()) {
    return -1;
  }
  // The cast is sound because size was checked to be positive.
  return ini::read_value(fd.get(), section, key, buf, static_cast<std::size_t>(size));
}

INI_EXPORT int ini_readsection(const char* section, char* buf, int size, const char* path) {
  if (buf == nullptr || size <= 0) {
    return -1;
  }
  buf[0] = '\0';
  if (section == nullptr || path == nullptr) {
    return -1;
  }
  const UniqueFd fd = ini::open_regular_file(path);
  if (!fd.ok()) {
    return -1;
  }
  return ini::read_section(fd.get(), section, buf, static_cast<std::size_t>(size));
}

}  // extern "C"
