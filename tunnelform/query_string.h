// The query string of a form submission, parsed the way browsers send it
// (application/x-www-form-urlencoded). Plain functions on plain text: no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tunnelform {

// Size of the buffer a value is decoded into, ending zero included.
inline constexpr std::size_t value_size = 1024;

// What get_query_value gives instead of a length.
inline constexpr int32_t value_missing = -1;  // no such parameter, or no "="
inline constexpr int32_t value_refused = -2;  // too long, or a control character

// The raw (still encoded) value of the first parameter whose name is exactly
// `key`. Parameters are split at "&"; a name is the text before the first "=".
// Empty when no parameter has that name, or when the first one with that name
// has no "=" at all ("rip&aggrm=1"). "rip=" gives an empty value.
std::optional<std::string_view> find_query_param(std::string_view query, std::string_view key);

// Decodes a form value into `out` with its ending zero: "+" is a blank, "%XX"
// with two hex digits is that byte, any other "%" stays as it is. Returns the
// decoded length, or -1 (out holds "") when the raw text does not fit `out`
// with its ending zero or the decoded value holds a control character (below
// 0x20, or DEL): such a value would forge lines in the settings file. The
// decoded value is never longer than the raw text.
int32_t decode_form_value(std::string_view raw, std::span<char> out);

// The value of `key` in the query, decoded into `value`. Returns the decoded
// length (0 for "key="), value_missing when the key is missing or has no "=",
// or value_refused when it is too long or holds a control character; `value`
// then holds "".
int32_t get_query_value(std::string_view query, std::string_view key,
                        std::span<char, value_size> value);

}  // namespace tunnelform
