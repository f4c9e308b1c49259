/*
 * Serves the Serial page's reads and saves of the [Serial] record. write_serial_json says where
 * the daemon's values come from, then gives each serial field's value unless the record is
 * refused, and then appends the [Link] section. compose_from_form gathers the Serial fields the
 * form sends into words and hands them, with the stored record, to the same composer gateconf set
 * uses. An unreadable file, a refused record and a form without Serial fields each take their own
 * path before any value is written.
 */
#include "serial_form.h"

#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstddef>
#include <cstring>

#include "cgi_output.h"
#include "link_form.h"
#include "serial_fields.h"
#include "text_line.h"

namespace gatewayform {
namespace {

constexpr std::string_view json_header =
    "Content-Type: application/json\n"
    "Cache-Control: no-store\n"
    "X-Content-Type-Options: nosniff\n\n";

// Any value outside the two named sources falls out of the switch and reads as refused.
std::string_view source_name(gatesettings::SerialSource source) {
  switch (source) {
    case gatesettings::SerialSource::record:
      return "record";
    case gatesettings::SerialSource::fallback:
      return "fallback";
    case gatesettings::SerialSource::refused:
      break;
  }
  return "refused";
}

void json_pair(CgiOutput& out, std::string_view name, std::string_view value) {
  out.text(",\"");
  out.text(name);
  out.text("\":\"");
  out.json_text(value);
  out.text("\"");
}

}  // namespace

void write_serial_json(CgiOutput& out, const gatesettings::SettingsText& settings) {
  // A missing file (ENOENT) is not an error here: it goes on to read_serial like a file without a
  // record.
  if (settings.read_error != 0 && settings.read_error != ENOENT) {
    // A file that is there but cannot be read is no "no record": the page
    // must not offer the fallback's values to save over it.
    out.text("Status: 500 Internal Server Error\n");
    out.text(json_header);
    out.text("{\"source\":\"unreadable\",\"error\":\"");
    out.json_text(std::strerror(settings.read_error));  // NOLINT(concurrency-mt-unsafe): one thread
    out.text("\"}\n");
    return;
  }
  const gatesettings::SerialReading reading = gatesettings::read_serial(settings);
  out.text(json_header);
  out.text("{\"source\":\"");
  out.text(source_name(reading.source));
  out.text("\"");
  // A refused record shows no values, only check_record's reasons, and still appends the [Link]
  // section so that part of the page stays usable.
  if (reading.source == gatesettings::SerialSource::refused) {
    gatesettings::Findings problems;
    gatesettings::check_record(settings.serial.view(), problems);
    out.text(",\"problems\":[");
    for (std::size_t i = 0; i < problems.count(); ++i) {
      out.text(i == 0 ? "\"" : ",\"");
      out.json_text(problems[i].view());
      out.text("\"");
    }
    out.text("]");
    write_link_json(out, settings);
    out.text("}\n");
    return;
  }
  for (const gatesettings::SerialField& field : gatesettings::serial_fields) {
    if (field.kind == gatesettings::FieldKind::host) {
      json_pair(out, field.key, reading.settings.hostipaddr.data());
      continue;
    }
    gatesettings::TextLine value;
    // Each non-host field is printed as the signed 64-bit decimal of the value the daemon keeps,
    // e.g. 115200 for the baud.
    value.add("%" PRId64, gatesettings::kept_value(reading.settings, field.index));
    json_pair(out, field.key, value.view());
  }
  write_link_json(out, settings);
  out.text("}\n");
}

PartOutcome compose_from_form(std::string_view form, const gatesettings::SettingsText& settings,
                              gatesettings::RecordText& record, gatesettings::Findings& problems) {
  // One "name=value" word per field the form sends, as gateconf set takes them.
  FormWords words;
  for (const gatesettings::SerialField& field : gatesettings::serial_fields) {
    words.take(form, field.key, problems);
  }
  if (!words.sent()) {
    return PartOutcome::not_sent;
  }
  // Checked only after Serial words were sent, so a Link-only save never trips over duplicate
  // [Serial] headers.
  if (settings.serial_headers > 1) {
    // The same refusal as gateconf set: which one is meant is unclear.
    problems.add().add("[Serial] appears %d times; leave one and set again",
                       settings.serial_headers);
    return PartOutcome::refused;
  }
  if (!words.usable()) {
    return PartOutcome::refused;
  }
  // An unfound [Serial] is passed as an empty current record rather than whatever text the buffer
  // holds.
  const std::string_view current =
      settings.serial.found ? settings.serial.view() : std::string_view{};
  return gatesettings::compose_serial(words.words(), current, false, record, problems)
             ? PartOutcome::composed
             : PartOutcome::refused;
}

}  // namespace gatewayform
