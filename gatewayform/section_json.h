// A section of "key=value" settings as the Serial page shows it beside the
// Serial record: one JSON object per section, its fields in a table, so the
// page builds the section's rows from the object and a new section is a new
// table, not new code per field:
//
//   ,"link":{"fields":[{"key":"packet_end_ms","value":"auto","default":"100",
//            "stored":true,"switch":false,"range":"1 to 60000, or auto",
//            "meaning":"..."},...],"problems":["..."]}
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "cgi_output.h"
#include "settings_check.h"
#include "text_line.h"

namespace gatewayform {

using webform::CgiOutput;

struct SectionField {
  std::string_view key;      // the form field's name and the settings key
  std::string_view meaning;  // what it does, in words
  bool is_switch = false;    // 0 or 1: the page offers the two
  gatesettings::TextLine range;
  std::array<char, 16> value{};  // in force: the stored value, else the default
  std::array<char, 16> default_value{};
  bool stored = false;  // the file holds a value the daemon takes
};

// Writes `,"<name>":{...}`: the fields and what `gateconf check` finds in
// the stored section (refused values, unknown keys).
void write_section_json(CgiOutput& out, std::string_view name, std::span<const SectionField> fields,
                        const gatesettings::Findings& problems);

}  // namespace gatewayform
