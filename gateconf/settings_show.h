// gateconf show: the settings in words, as the device's programs act on them.
#pragma once

#include <cstdio>

#include "settings_text.h"

namespace gateconf {

// Writes the description of the settings read from `path` to `out`.
// Each value line is "  <name, 17 columns><value>  <words>", the value as the
// daemon keeps it. The IPsec pre-shared key is never written, only whether
// it is set and its length.
void show_settings(const char* path, const gatesettings::SettingsText& text, std::FILE* out);

}  // namespace gateconf
