// The names the device is known by besides its addresses (router.lan, a name
// in the local DNS): the setting "names" of the section "Web" in the settings
// file, comma- or blank-separated. A page reached by one of them may change
// the device; see request_origin.h.
#pragma once

#include <span>

namespace webform {

inline constexpr const char* names_section = "Web";
inline constexpr const char* names_key = "names";

// Reads the setting from the settings file at `path` into `out`, ended by a
// zero; empty when the file, the section or the key is missing.
void read_device_names(const char* path, std::span<char> out);

}  // namespace webform
