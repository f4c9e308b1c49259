// Numbers typed by people: the settings record, command-line values and the
// debug level are read the way atoi reads them, but bounded by the text's
// length and with the same result on the 32-bit device and on a PC.
#pragma once

#include <cstdint>
#include <string_view>

// Optional blanks, an optional sign, then leading decimal digits; no digits
// reads as 0. Values beyond the 32-bit range saturate, as strtol does on the
// device.
[[nodiscard]] int32_t decimal_prefix(std::string_view text);
