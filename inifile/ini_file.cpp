// The C entry points of libminIni.so.1: argument checks around the reader, the
// writer and the file update. Only these four symbols leave the library.
#include "ini_file.h"

#include <cerrno>
#include <cstddef>
#include <string_view>

#include "fd_io.h"
#include "file_update.h"
#include "ini_reader.h"
#include "ini_syntax.h"
#include "ini_writer.h"

#define INI_EXPORT __attribute__((visibility("default")))

extern "C" {

INI_EXPORT int ini_puts(const char* section, const char* key, const char* value, const char* path) {
  if (section == nullptr || key == nullptr || value == nullptr || path == nullptr) {
    return 0;
  }
  const ini::Entry entry{section, key, value};
  if (!ini::valid_section(entry.section) || !ini::valid_key(entry.key) ||
      !ini::valid_value(entry.value)) {
    return 0;
  }
  ini::FileUpdate update;
  if (!update.begin(path)) {
    return 0;
  }
  ini::FdWriter out(update.new_fd());
  bool copied = false;
  if (update.current_fd() >= 0) {
    ini::FdReader in(update.current_fd());
    copied = ini::copy_with_entry(&in, out, entry);
  } else {
    copied = ini::copy_with_entry(nullptr, out, entry);
  }
  return copied && out.flush() && update.commit() ? 1 : 0;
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
  ini::RecordCopy copied = ini::RecordCopy::read_failed;
  if (update.current_fd() >= 0) {
    ini::FdReader in(update.current_fd());
    copied = ini::copy_with_record(&in, out, record);
  } else {
    copied = ini::copy_with_record(nullptr, out, record);
  }
  return copied == ini::RecordCopy::copied && out.flush() && update.commit() ? 1 : 0;
}

INI_EXPORT int ini_gets(const char* section, const char* key, char* buf, int size,
                        const char* path) {
  if (buf == nullptr || size <= 0) {
    return -1;
  }
  buf[0] = '\0';
  if (section == nullptr || key == nullptr || path == nullptr) {
    return -1;
  }
  const UniqueFd fd = ini::open_regular_file(path);
  if (!fd.ok()) {
    return -1;
  }
  return ini::read_value(fd.get(), section, key, buf, static_cast<std::size_t>(size));
}

INI_EXPORT int ini_getsection(const char* section, char* buf, int size, const char* path) {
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
