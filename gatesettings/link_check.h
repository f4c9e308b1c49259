// gateconf check and show for the "[Link]" section: each value sergate would
// refuse (and replace by its default), and each key it does not read.
#pragma once

#include "link_settings.h"
#include "settings_check.h"
#include "settings_text.h"

namespace gatesettings {

// The values sergate runs with: the defaults, and each value of the section
// it takes.
[[nodiscard]] LinkSettings read_link(const SettingsText& text);

// A finding per refused value, with the range and the default kept, and per
// key sergate does not read.
void check_link(const SettingsText& text, Findings& out);

// "1 to 60000, or auto" for the key.
void describe_range(const LinkKeyInfo& info, TextLine& line);

}  // namespace gatesettings
