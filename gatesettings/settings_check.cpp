/*
 * Turns settings text into findings: one line per value the daemon would refuse, misread or
 * replace, each saying what the daemon then does. check_settings covers the file as a whole, the
 * [Serial] section, [WAN] mode and [Debug] serial, then hands over to check_link and check_modbus.
 * check_record does the value-by-value work on one Serial record and is reused by compose_serial.
 * The per-value helpers each add at most one finding per call.
 */
#include "settings_check.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "decimal_text.h"
#include "link_check.h"
#include "modbus_section.h"
#include "serial_fields.h"

namespace gatesettings {

namespace {

constexpr std::string_view fallback_words =
    "runs its fallback record (TCP server on port 60000, 115200 8N1, no flow control)";
constexpr std::string_view refusal_words = "refuses the record and exits with status 1";
// The store hands over at most this many characters of a section.
constexpr std::size_t store_limit = 511;

// Gives every value finding the same start, the value's place, its name and the quoted raw text,
// and returns the line so the caller can append the reason.
TextLine& value_finding(Findings& out, const SerialField& field, std::string_view raw) {
  return out.add()
      .add("Serial value %d (%.*s) ", field.index, static_cast<int>(field.name.size()),
           field.name.data())
      .quoted(raw)
      .add(": ");
}

void check_number(const SerialField& field, std::string_view raw, int64_t kept, Findings& out) {
  // The order of tests matters. Text that is not all digits is reported first. Next come digits
  // wider than the field, where the kept value differs from what was written. Only after that is
  // the meaning range tested, on the kept value. So port "70000", above kept_max 65535, is
  // reported as too large rather than as outside 1 to 65535.
  const int64_t written = decimal_prefix(raw);
  if (!plain_number(raw)) {
    value_finding(out, field, raw).add("not a plain number; the daemon reads it as %" PRId64, kept);
  } else if (written > field.kept_max) {
    value_finding(out, field, raw)
        .add("larger than %" PRId64 "; the daemon reads it as %" PRId64, field.kept_max, kept);
  } else if (kept < field.min || kept > field.max) {
    TextLine& line = value_finding(out, field, raw);
    line.add("must be %.*s", static_cast<int>(field.range.size()), field.range.data());
    if (!field.otherwise.empty()) {
      line.add("; with %" PRId64 " %.*s", kept, static_cast<int>(field.otherwise.size()),
               field.otherwise.data());
    }
  }
}

void check_baud(const SerialField& field, std::string_view raw, int32_t baud, Findings& out) {
  // A plain, known rate gives no finding. An unknown one is reported with the daemon's 115200
  // fallback.
  if (!plain_number(raw)) {
    TextLine& line = value_finding(out, field, raw);
    line.add("not a plain number; the daemon reads it as %d", baud);
    if (!baud_rate_known(baud)) {
      line.add(" and runs at 115200");
    }
  } else if (!baud_rate_known(baud)) {
    value_finding(out, field, raw)
        .add("not a rate the daemon knows (%.*s); it runs at 115200",
             static_cast<int>(field.range.size()), field.range.data());
  }
}

void check_host(const SerialField& field, std::string_view raw, uint8_t mode, Findings& out) {
  if (raw.find(',') != std::string_view::npos) {
    value_finding(out, field, raw).add("holds a comma; the daemon takes the next value from there");
  } else if (raw.empty() && mode == 1) {
    value_finding(out, field, raw).add("empty; the client modes have no server to reach");
  } else if (raw == "0.0.0.0" && mode == 1) {
    // The server modes' "any address" (the example file's host), which no
    // server has: a client connects to nothing there.
    value_finding(out, field, raw)
        .add("no server's address; the client modes have no server to reach");
  }
}

// The record as a person means it: "v","v",... with nothing between. The
// first place where it is not, with its column (1 for the first byte).
void check_layout(std::string_view record, Findings& out) {
  // Walks quote-comma pairs and stops at the first fault. For `"1", "2"`, value 1 closes at column
  // 3 and column 4 is the comma. Column 5 is then a blank where a quote must open value 2, so
  // column 5 is reported.
  std::size_t at = 0;
  std::size_t values = 0;
  while (at < record.size()) {
    if (record[at] != '"') {
      out.add().add("Serial record, column %zu: expected a double quote opening value %zu", at + 1,
                    values + 1);
      return;
    }
    const std::size_t close = record.find('"', at + 1);
    if (close == std::string_view::npos) {
      return;  // an odd quote count, reported on its own
    }
    ++values;
    at = close + 1;
    if (at < record.size() && record[at] != ',') {
      out.add().add("Serial record, column %zu: expected a comma after value %zu", at + 1, values);
      return;
    }
    // A comma after the last value is stepped over and ends the loop without a finding.
    at += at < record.size() ? 1 : 0;
  }
  if (values > serial_field_count) {
    out.add().add("Serial record: %zu values; the daemon reads the first 13 and ignores the rest",
                  values);
  }
}

}  // namespace

// Once every slot is used, count_ stays put and the last slot is cleared and reused. A long run
// therefore keeps its first findings and its latest one.
TextLine& Findings::add() {
  if (count_ < lines_.size()) {
    ++count_;
  }
  TextLine& line = lines_[count_ - 1];
  line.clear();
  return line;
}

// Empty text is not a plain number, and signs or blanks also make text not one.
bool plain_number(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Without a [Serial] section the fallback's settings are reported and source is left unchanged. A
// section the parser rejects is marked refused.
SerialReading read_serial(const SettingsText& text) {
  SerialReading reading;
  if (!text.serial.found) {
    parse_serial_record(fallback_serial_record, reading.settings);
    return reading;
  }
  reading.source = parse_serial_record(text.serial.view(), reading.settings) == 0
                       ? SerialSource::record
                       : SerialSource::refused;
  return reading;
}

void check_record(std::string_view record, Findings& out) {
  const std::size_t quotes = serial_record_quotes(record);
  // The count is checked before parsing, and a bad count ends the check with one finding. 20
  // quotes make 10 values.
  if (quotes < 20 || quotes % 2 != 0) {
    out.add().add(
        "Serial record: %zu double quotes; the daemon needs an even number, at least 20, "
        "and %.*s",
        quotes, static_cast<int>(refusal_words.size()), refusal_words.data());
    return;
  }
  SerialSettings settings;
  // Parsed once so each value can be compared with the form the daemon keeps. If parsing fails,
  // the numeric checks are skipped, but layout and host findings still come.
  const bool accepted = parse_serial_record(record, settings) == 0;
  check_layout(record, out);
  SerialValueCursor cursor{record};
  for (const SerialField& field : serial_fields) {
    if (field.index > 1) {
      cursor.next();
    }
    // Values 11 to 13 are optional. When the quote count does not reach one of them, the walk ends
    // there without a finding.
    const bool optional_missing = (field.index == 11 && quotes < quotes_for_rs232) ||
                                  (field.index == 12 && quotes < quotes_for_protocol) ||
                                  (field.index == 13 && quotes < quotes_for_udp_src_port);
    std::string_view raw;
    if (optional_missing) {
      break;
    }
    if (!cursor.quoted(raw)) {
      out.add().add("Serial record: value %d (%.*s) is missing; the daemon %.*s", field.index,
                    static_cast<int>(field.name.size()), field.name.data(),
                    static_cast<int>(refusal_words.size()), refusal_words.data());
      return;
    }
    if (field.kind == FieldKind::host) {
      // A host that does not fit hostipaddr with its '\0' ends the check, as a missing value does.
      if (raw.size() >= settings.hostipaddr.size()) {
        value_finding(out, field, raw)
            .add("longer than 63 characters; the daemon %.*s",
                 static_cast<int>(refusal_words.size()), refusal_words.data());
        return;
      }
      check_host(field, raw, settings.mode, out);
    } else if (!accepted) {
      continue;
    } else if (field.kind == FieldKind::baud) {
      check_baud(field, raw, settings.baud, out);
    } else {
      check_number(field, raw, kept_value(settings, field.index), out);
    }
  }
  if (!accepted) {
    out.add().add("Serial record: the daemon %.*s", static_cast<int>(refusal_words.size()),
                  refusal_words.data());
  }
}

void check_settings(const SettingsText& text, Findings& out) {
  // Only a missing file stops here. Other read errors go on to the section checks.
  if (text.read_error == ENOENT) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): one thread
    out.add().add("missing (%s); the daemon %.*s", std::strerror(ENOENT),
                  static_cast<int>(fallback_words.size()), fallback_words.data());
    return;
  }
  if (!text.serial.found) {
    // A nonempty serial_lookalike names the header that is reported as a case mismatch.
    if (text.serial_lookalike[0] != '\0') {
      out.add().add("[%s]: section names are case-sensitive; the daemon finds no [Serial] and %.*s",
                    text.serial_lookalike.data(), static_cast<int>(fallback_words.size()),
                    fallback_words.data());
    } else {
      out.add().add("[Serial]: missing; the daemon %.*s", static_cast<int>(fallback_words.size()),
                    fallback_words.data());
    }
  } else {
    const std::string_view record = text.serial.view();
    // One finding or the other: several headers, or one section spanning several lines.
    if (text.serial_headers > 1) {
      out.add().add(
          "[Serial]: appears %d times; the daemon reads the lines of all of them as one "
          "record",
          text.serial_headers);
    } else if (record.find('\n') != std::string_view::npos) {
      out.add().add("[Serial]: holds more than one line; the daemon reads them as one record");
    }
    // At 511 characters or more the finding states the limit, not the true length.
    if (record.size() >= store_limit) {
      out.add().add("[Serial]: %zu characters or more; the daemon reads only the first %zu",
                    store_limit, store_limit);
    }
    check_record(record, out);
  }

  // The [WAN] check depends on the Serial mode: a missing [WAN] mode is reported only for a parsed
  // record in mode 1. A present mode must be "0" or "1", so "2" or "x" is reported.
  const SerialReading serial = read_serial(text);
  const std::string_view wan = text.wan_mode.view();
  if (text.wan_mode.found && (!plain_number(wan) || decimal_prefix(wan) > 1)) {
    out.add()
        .add("[WAN] mode ")
        .quoted(wan)
        .add(": must be 0 (cellular) or 1 (Ethernet); the daemon reads it as %d",
             decimal_prefix(wan));
  } else if (!text.wan_mode.found && serial.source == SerialSource::record &&
             serial.settings.mode == 1) {
    out.add().add(
        "[WAN] mode: missing; the daemon logs \"Couldn't get WAN interface\" and the "
        "client modes never see a WAN address");
  }
  const std::string_view debug = text.debug_serial.view();
  if (text.debug_serial.found && !plain_number(debug)) {
    out.add()
        .add("[Debug] serial ")
        .quoted(debug)
        .add(": not a plain number; the daemon reads it as %d", decimal_prefix(debug));
  }
  check_link(text, out);
  check_modbus(text, out);
}

}  // namespace gatesettings
