/*
 * Writes one settings section as a JSON member that follows earlier members of an open object.
 * Each field becomes an object of escaped strings and two booleans, and the section's problems
 * follow as an array of escaped strings.
 */
#include "section_json.h"

#include <cstddef>

namespace gatewayform {
namespace {

void json_string(CgiOutput& out, std::string_view name, std::string_view value) {
  out.text("\"");
  out.text(name);
  out.text("\":\"");
  out.json_text(value);
  out.text("\"");
}

}  // namespace

void write_section_json(CgiOutput& out, std::string_view name, std::span<const SectionField> fields,
                        const gatesettings::Findings& problems) {
  out.text(",\"");
  out.text(name);
  out.text("\":{\"fields\":[");
  // The separator changes after the first field, so the objects are joined by commas with no
  // leading or trailing one.
  const char* separator = "{";
  for (const SectionField& field : fields) {
    out.text(separator);
    separator = ",{";
    json_string(out, "key", field.key);
    out.text(",");
    json_string(out, "value", field.value.data());
    out.text(",");
    json_string(out, "default", field.default_value.data());
    out.text(field.stored ? ",\"stored\":true" : ",\"stored\":false");
    // The switch flag's text also carries the comma that comes before the range.
    out.text(field.is_switch ? ",\"switch\":true," : ",\"switch\":false,");
    json_string(out, "range", field.range.view());
    out.text(",");
    json_string(out, "meaning", field.meaning);
    out.text("}");
  }
  out.text("],\"problems\":[");
  for (std::size_t i = 0; i < problems.count(); ++i) {
    out.text(i == 0 ? "\"" : ",\"");
    out.json_text(problems[i].view());
    out.text("\"");
  }
  out.text("]}");
}

}  // namespace gatewayform
