// Writes the settings file with a new "Serial" record through the INI
// library's own file update, so gateconf and every other writer of the file
// (the web form, a factory reset) take turns on one lock and a power cut
// leaves the old file or the new one.
#pragma once

#include <span>
#include <string_view>

#include "ini_writer.h"

namespace gatesettings {

struct WriteResult {
  bool ok = false;
  bool created = false;  // there was no file: it was created (mode 0600)
  int error = 0;         // errno of the step that failed
};

// A settings file that is a symbolic link is written through to its target:
// the link stays. The record must be one line.
[[nodiscard]] WriteResult write_serial_record(const char* path, std::string_view record);

// The Serial page's save: the record (empty: the file's record stays as it
// is) and `entries`, keys of one section (empty: none), as one update of the
// file, so a power cut or a failure leaves both or neither. The file is the
// one ini_putkeys and then write_serial_record would leave (a file that has
// neither section gets [Link] first).
[[nodiscard]] WriteResult write_settings_change(const char* path, std::string_view record,
                                                std::span<const ini::Entry> entries);

}  // namespace gatesettings
