// Outside bytes (serial input, network data, the status record) shown in a
// diagnostic line. A peer must not be able to end the line early, start lines
// of its own or drive the terminal that shows the log: every byte that is not
// printable ASCII is written as \xNN (two lower-case hex digits). Printable
// text, the backslash included, is left as it came.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace log_text {

// Room for `count` bytes escaped, and the NUL.
constexpr std::size_t escaped_size(std::size_t count) { return count * 4 + 1; }

// Writes the escaped bytes and a NUL into `out`; returns the text written.
// What does not fit is cut at a whole character or escape, never in the
// middle of one. An empty `out` gives an empty text.
std::string_view escape(std::span<const uint8_t> bytes, std::span<char> out);

}  // namespace log_text
