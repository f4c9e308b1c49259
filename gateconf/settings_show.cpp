/*
 * Prints the settings file in words, section by section, and then the findings of check_settings.
 * The sections are Serial, WAN and Debug, Link, Modbus and IPsec. show_settings is the entry point
 * and calls each show_ helper in that order. Each helper turns one section of SettingsText into
 * lines of a name, a value and, optionally, words on what sergate or tunnelform does with it.
 * Serial and Link both use read_serial, because the Link section's automatic packet end depends on
 * the serial line's shape. The psk value of IPsec is never printed, only whether it is set and how
 * long it is.
 */
#include "settings_show.h"

#include <cinttypes>
#include <initializer_list>
#include <string_view>

#include "decimal_text.h"
#include "link_check.h"
#include "modbus_section.h"
#include "serial_fields.h"
#include "settings_check.h"
#include "text_line.h"

namespace gateconf {

using gatesettings::check_settings;
using gatesettings::Findings;
using gatesettings::ipsec_keys;
using gatesettings::print;
using gatesettings::read_link;
using gatesettings::read_serial;
using gatesettings::ReadText;
using gatesettings::SerialReading;
using gatesettings::SerialSource;
using gatesettings::SettingsText;
using gatesettings::TextLine;

namespace {

// Pads the name to a 17-character column. The two spaces and the words are printed only when the
// words are not empty, so a line without words ends at its value.
void put(std::FILE* out, std::string_view name, const TextLine& value, const TextLine& words) {
  print(out, "  %-17.*s%s", static_cast<int>(name.size()), name.data(), value.c_str());
  if (!words.view().empty()) {
    print(out, "  %s", words.c_str());
  }
  print(out, "\n");
}

// Formats the number with PRId64 so that any int64_t prints correctly, then lays the line out as
// put does.
void put_number(std::FILE* out, std::string_view name, int64_t value, const TextLine& words) {
  TextLine text;
  text.add("%" PRId64, value);
  put(out, name, text, words);
}

// Uses the value as an index into the list. For example, parity 2 gives "odd", while 3 or -1 gives
// the fixed phrase instead.
const char* pick(int64_t value, std::initializer_list<const char*> words) {
  if (value < 0 || static_cast<std::size_t>(value) >= words.size()) {
    return "not a value the daemon knows";
  }
  return *(words.begin() + value);
}

// A protocol of 1 is TCP and any other value is taken as UDP. Mode 0 with protocol 1 and port 502
// reads "TCP server: waits for a client on port 502"; a mode other than 0 or 1 gets only the
// refusal words.
void describe_mode(const SerialSettings& s, TextLine& words) {
  const char* protocol = s.protocol == 1 ? "TCP" : "UDP";
  if (s.mode == 0) {
    words.add("%s server: waits for a %s on port %d", protocol,
              s.protocol == 1 ? "client" : "datagram", s.port);
  } else if (s.mode == 1) {
    words.add("%s client: sends to %s port %d once the WAN has an address", protocol,
              s.hostipaddr.data(), s.port);
  } else {
    words.add("not 0 (server) or 1 (client)");
  }
}

// A fallback source shows the record as "none" and quotes the fallback record. A refused record
// stops after one more line saying sergate exits 1. Otherwise each field of reading.settings gets
// its own line.
void show_serial(const SettingsText& text, std::FILE* out) {
  const SerialReading reading = read_serial(text);
  print(out, "Serial (sergate):\n");
  TextLine record;
  TextLine words;
  if (reading.source == SerialSource::fallback) {
    record.add("none");
    words.add("sergate runs its fallback record %.*s",
              static_cast<int>(fallback_serial_record.size()), fallback_serial_record.data());
  } else {
    record.add("%.*s", static_cast<int>(text.serial.view().size()), text.serial.view().data());
  }
  put(out, "record", record, words);
  if (reading.source == SerialSource::refused) {
    TextLine none;
    put(out, "", none, TextLine().add("refused: sergate exits with status 1"));
    return;
  }
  const SerialSettings& s = reading.settings;
  words.clear();
  describe_mode(s, words);
  put_number(out, "mode", s.mode, words);
  words.clear();
  words.add("bit/s, speed code %d", s.baudrate);
  // An unknown rate is shown as it stands, with a note that the line runs at 115200.
  if (!baud_rate_known(s.baud)) {
    words.add(" (runs at 115200: not a rate it knows)");
  }
  put_number(out, "baud rate", s.baud, words);
  put_number(out, "data bits", s.data, TextLine());
  put_number(out, "parity", s.parity,
             TextLine().add("%s", pick(s.parity, {"none", "even", "odd"})));
  put_number(out, "stop bits", s.stop, TextLine());
  put_number(out, "flow control", s.flow,
             TextLine().add("%s", pick(s.flow, {"none", "hardware (RTS/CTS)", "Xon/Xoff"})));
  put_number(out, "quiet", s.quiet,
             TextLine().add("%s", s.quiet == 0 ? "result codes are sent" : "no result codes"));
  put_number(out, "result codes", s.visible,
             TextLine().add("%s", s.visible == 0 ? "as digits (0, 4)" : "as words (OK, ERROR)"));
  TextLine host;
  host.quoted({s.hostipaddr.data()});
  put(out, "host", host,
      TextLine().add("%s", s.mode == 0 ? "not used by the server modes" : "the server to reach"));
  put_number(out, "port", s.port, TextLine());
  // The quotes are counted in the record that was actually read. The defaulted lambda marks a
  // field "(not in the record: the default)" when the record holds fewer quotes than that field
  // needs, which means the record ends before it.
  const std::size_t quotes = serial_record_quotes(
      reading.source == SerialSource::record ? text.serial.view() : fallback_serial_record);
  auto defaulted = [&](std::size_t needed, TextLine& line) {
    if (quotes < needed) {
      line.add(" (not in the record: the default)");
    }
  };
  words.clear();
  // RS-232 (1) needs switch 01. RS-485 (0) needs 05 with any flow control and 04 without. Any
  // other value matches no switch setting.
  words.add("%s", s.rs232 == 1   ? "RS-232: the port-mode switch must read 01"
                  : s.rs232 == 0 ? (s.flow != 0 ? "RS-485: the port-mode switch must read 05"
                                                : "RS-485: the port-mode switch must read 04")
                                 : "no port-mode switch value matches: sergate waits forever");
  defaulted(quotes_for_rs232, words);
  put_number(out, "interface", s.rs232, words);
  words.clear();
  words.add("%s", s.protocol == 1 ? "TCP" : s.protocol == 0 ? "UDP" : "UDP modes, sends nothing");
  defaulted(quotes_for_protocol, words);
  put_number(out, "protocol", s.protocol, words);
  words.clear();
  words.add("%s",
            s.udp_src_port == 0 ? "any local port (UDP client)" : "local port of the UDP client");
  defaulted(quotes_for_udp_src_port, words);
  put_number(out, "UDP source port", s.udp_src_port, words);
}

void show_wan_and_debug(const SettingsText& text, std::FILE* out) {
  print(out, "WAN (sergate):\n");
  // WAN mode 1 is Ethernet, 0 is cellular, and any other number means no WAN interface; a missing
  // key is shown as "none".
  if (!text.wan_mode.found) {
    put(out, "mode", TextLine().add("none"),
        TextLine().add("no WAN interface: \"Couldn't get WAN interface\""));
  } else {
    const int32_t mode = decimal_prefix(text.wan_mode.view());
    put(out, "mode", TextLine().add("%d", mode),
        TextLine().add("%s", mode == 1 ? "Ethernet: eth0"
                             : mode == 0
                                 ? "cellular: the interface named in /var/volatile/wwan.info"
                                 : "no WAN interface"));
  }
  print(out, "Debug (sergate):\n");
  // A missing key and level 0 both give diagnostics only with sergate -v. Only level 1 also lists
  // the settings at start.
  if (!text.debug_serial.found) {
    put(out, "serial", TextLine().add("none"), TextLine().add("diagnostics only with sergate -v"));
  } else {
    const int32_t level = decimal_prefix(text.debug_serial.view());
    put(out, "serial", TextLine().add("%d", level),
        TextLine().add("%s", level == 0   ? "no diagnostics (unless sergate -v)"
                             : level == 1 ? "diagnostics, and the settings listed at start"
                                          : "diagnostics (the settings are listed only at 1)"));
  }
}

void show_link(const SettingsText& text, std::FILE* out) {
  print(out, "Link (sergate, at start):\n");
  const LinkSettings settings = read_link(text);
  const SerialReading reading = read_serial(text);
  const SerialSettings& s = reading.settings;
  // An unknown baud is replaced by 115200, the rate the serial section says the line runs at. The
  // automatic packet end is worked out from this shape.
  const LineShape line{baud_rate_known(s.baud) ? s.baud : 115200, s.data, s.parity, s.stop};
  for (std::size_t i = 0; i < link_keys.size(); ++i) {
    const LinkKeyInfo& info = link_keys[i];
    std::array<char, 16> value{};
    const std::size_t length = link_value_text(settings, info.key, value);
    TextLine words;
    // With packet_end set to auto, the milliseconds in force on this line come first, followed by
    // the key's meaning.
    if (info.key == LinkKey::packet_end && settings.packet_end_auto) {
      words.add("%u ms on this line; ",
                static_cast<unsigned>(packet_end_in_force_ms(settings, line)));
    }
    words.add("%.*s", static_cast<int>(info.meaning.size()), info.meaning.data());
    // text.link is read with the same index as link_keys, so the two tables must stay in the same
    // order.
    if (!text.link[i].found) {
      words.add(" (not set: the default)");
    }
    // The longest key is 19 characters: a column of its own for this section.
    print(out, "  %-20.*s%-6.*s  %s\n", static_cast<int>(info.name.size()), info.name.data(),
          static_cast<int>(length), value.data(), words.c_str());
  }
}

// Follows the same layout as the Link section. text.modbus is indexed in step with
// modbus::setting_keys, so the two tables must keep one order.
void show_modbus(const SettingsText& text, std::FILE* out) {
  print(out, "Modbus (sergate, at start):\n");
  const modbus::ModbusSettings settings = gatesettings::read_modbus(text);
  for (std::size_t i = 0; i < modbus::setting_keys.size(); ++i) {
    const modbus::SettingInfo& info = modbus::setting_keys[i];
    std::array<char, 16> value{};
    const std::size_t length = modbus::setting_text(settings, info.key, value);
    TextLine words;
    words.add("%.*s", static_cast<int>(info.meaning.size()), info.meaning.data());
    if (!text.modbus[i].found) {
      words.add(" (not set: the default)");
    }
    print(out, "  %-20.*s%-6.*s  %s\n", static_cast<int>(info.name.size()), info.name.data(),
          static_cast<int>(length), value.data(), words.c_str());
  }
}

void show_ipsec(const SettingsText& text, std::FILE* out) {
  print(out, "IPsec (tunnelform):\n");
  for (std::size_t i = 0; i < ipsec_keys.size(); ++i) {
    const ReadText<1024>& value = text.ipsec[i];
    TextLine shown;
    if (!value.found) {
      shown.add("none");
    } else if (ipsec_keys[i] == "psk") {
      // The pre-shared key is a secret: only whether it is set.
      if (value.view().empty()) {
        shown.add("(empty)");
      } else {
        shown.add("******** (set, %zu characters)", value.view().size());
      }
    } else {
      // Any value other than psk is printed quoted, so that empty text and spaces stay visible.
      shown.quoted(value.view());
    }
    put(out, ipsec_keys[i], shown, TextLine());
  }
}

}  // namespace

// Always prints every section, even for an unreadable file; that file is only marked "(cannot be
// read)" in the header. The check runs on the same text, and its findings close the output.
void show_settings(const char* path, const SettingsText& text, std::FILE* out) {
  print(out, "Settings file: %s%s\n", path, text.file_readable ? "" : " (cannot be read)");
  show_serial(text, out);
  show_wan_and_debug(text, out);
  show_link(text, out);
  show_modbus(text, out);
  show_ipsec(text, out);
  Findings findings;
  check_settings(text, findings);
  if (findings.count() == 0) {
    print(out, "No problems found.\n");
    return;
  }
  print(out, "Problems (gateconf check):\n");
  for (std::size_t i = 0; i < findings.count(); ++i) {
    print(out, "  %s\n", findings[i].c_str());
  }
}

}  // namespace gateconf
