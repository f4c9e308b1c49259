// The read side: finds a key's value or a section's body in an INI file that
// is already open.
#pragma once

#include <cstddef>
#include <string_view>

namespace ini {

// The value of `key` in `section` copied into buf (size > 0, NUL-terminated,
// cut to fit). Its length, or -1 when absent or unreadable (buf then "").
int read_value(int fd, std::string_view section, std::string_view key, char* buf, std::size_t size);

// The section's body: its lines that are neither blank nor comments, without
// blanks at either end, joined by LF, cut to size - 1 bytes. Its length, or -1
// when the section is absent or unreadable (buf then "").
int read_section(int fd, std::string_view section, char* buf, std::size_t size);

// The name of the index-th section header (from 0, in file order; a header
// without "]" or with an empty name is not counted, so that the 0 of "no such
// section" never ends a listing early) copied into buf, cut to fit. Its length, or 0 when
// there is no such section or the file is unreadable (buf then "").
int read_section_name(int fd, std::size_t index, char* buf, std::size_t size);

}  // namespace ini
