/*
 * Prints a GatewayStatus as plain English lines for a person at a shell, in a fixed order, each
 * through print to out. Every timestamp goes through moment, which gives a local date and a
 * rounded age measured against the one now the caller passes, so all ages in a report agree. The
 * status itself decides which lines appear: the peer with or without its connection time, the
 * idle-timeout phrase, a modbus block only in modbus-tcp mode, and the last error or none.
 */
#include "status_words.h"

#include <time.h>

#include <array>
#include <cinttypes>
#include <string_view>

#include "text_line.h"

namespace gateconf {

using gatesettings::print;
using gatesettings::TextLine;
using gatestatus::GatewayStatus;
namespace {

// A moment as local date and time, and how long ago it was.
struct Moment {
  // Room for the 19-character date format or a decimal int64 of up to 20 characters, plus the
  // terminator.
  std::array<char, 32> date{};
  // Holds at most 19 digits plus " min ago", so 32 is enough.
  std::array<char, 32> ago{};
};

// Falls back to the raw seconds when local conversion or formatting fails, so the date is never
// left empty.
Moment moment(std::int64_t when, std::int64_t now) {
  Moment m;
  const auto seconds = static_cast<time_t>(when);
  tm local{};
  if (localtime_r(&seconds, &local) == nullptr ||
      strftime(m.date.data(), m.date.size(), "%Y-%m-%d %H:%M:%S", &local) == 0) {
    (void)std::snprintf(m.date.data(), m.date.size(), "%" PRId64, when);
  }
  // A time equal to now or in the future counts as 0 s ago, not a negative age.
  const std::int64_t age = now > when ? now - when : 0;
  // Units change at 2 min and 2 h and values are truncated: 119 gives "119 s ago", 150 gives "2
  // min ago", 7199 gives "119 min ago", and 7200 gives "2 h ago".
  if (age < 120) {
    (void)std::snprintf(m.ago.data(), m.ago.size(), "%" PRId64 " s ago", age);
  } else if (age < 7200) {
    (void)std::snprintf(m.ago.data(), m.ago.size(), "%" PRId64 " min ago", age / 60);
  } else {
    (void)std::snprintf(m.ago.data(), m.ago.size(), "%" PRId64 " h ago", age / 3600);
  }
  return m;
}

}  // namespace

void show_status(const GatewayStatus& s, std::int64_t now, std::FILE* out) {
  const Moment started = moment(s.started, now);
  print(out, "sergate: %s, %s (running since %s, %s)\n", s.mode.data(), s.state.data(),
        started.date.data(), started.ago.data());
  // An empty peer name means no client. A since of zero prints the peer without a connection time.
  if (s.peer[0] != '\0') {
    const bool live = s.since != 0;
    if (live) {
      const Moment since = moment(s.since, now);
      print(out, "peer: %s, since %s (%s)\n", s.peer.data(), since.date.data(), since.ago.data());
    } else {
      print(out, "peer: %s\n", s.peer.data());
    }
  } else {
    print(out, "peer: none\n");
  }
  // This pair covers only the current or last connection. The next pair counts from daemon start.
  print(out,
        "this or the last connection: %" PRIu64 " bytes to the serial port, %" PRIu64
        " bytes to the network\n",
        s.to_serial, s.to_network);
  print(out,
        "since start: %" PRIu64 " bytes to the serial port, %" PRIu64 " bytes to the network\n",
        s.to_serial_total, s.to_network_total);
  print(out, "connections: %" PRIu64 " made, %" PRIu64 " lost\n", s.connections,
        s.connections_lost);
  print(out,
        "dropped: %" PRIu64 " network bytes (never reached the serial port), %" PRIu64
        " serial bytes (never reached the network)\n",
        s.network_dropped, s.serial_dropped);
  print(out,
        "of the network bytes dropped: %" PRIu64 " discarded while the serial port failed, %" PRIu64
        " cut off datagrams longer than 4096 bytes\n",
        s.port_failed_dropped, s.datagram_cut);
  print(out,
        "undelivered: %" PRIu64 " serial bytes (the client had closed before they reached it)\n",
        s.serial_undelivered);
  print(out,
        "after the end: %" PRIu64
        " serial bytes dropped (the device answered a connection that had ended)\n",
        s.serial_after_end);
  print(out,
        "serial line: %" PRIu64 " UART overruns, %" PRIu64 " buffer overruns, %" PRIu64
        " framing errors, %" PRIu64 " parity errors, %" PRIu64 " breaks\n",
        s.uart_overruns, s.buffer_overruns, s.framing_errors, s.parity_errors, s.breaks);
  // The link line is built in pieces ending in ", " so that the idle-timeout phrase can be chosen
  // in between. The half-close part ends the line.
  print(out, "link: packet end %" PRId64 " ms%s, packet size %" PRId64 ", ", s.packet_end_ms,
        s.packet_end_auto != 0 ? " (auto)" : "", s.packet_size);
  if (s.idle_timeout_s == 0) {
    print(out, "no idle timeout, ");
  } else {
    print(out, "idle timeout %" PRId64 " s%s, ", s.idle_timeout_s,
          s.idle_counts_sent != 0 ? " (data sent counts)" : "");
  }
  print(out, "half-close grace %" PRId64 " ms, UDP first datagram %s\n", s.half_close_grace_ms,
        s.udp_first_datagram != 0 ? "on" : "off");
  // Shown only when the mode string is exactly "modbus-tcp".
  if (std::string_view{s.mode.data()} == "modbus-tcp") {
    print(out,
          "modbus line: %" PRIu64 " requests sent, %" PRIu64 " answers, %" PRIu64
          " timeouts, %" PRIu64 " bad CRC, %" PRIu64 " wrong address, %" PRIu64
          " bad length, %" PRIu64 " discarded (master gone), %" PRIu64 " broadcasts, %" PRIu64
          " malformed headers\n",
          s.modbus_sent, s.modbus_answers, s.modbus_timeouts, s.modbus_bad_crc,
          s.modbus_wrong_address, s.modbus_bad_length, s.modbus_discarded, s.modbus_broadcasts,
          s.modbus_malformed);
    bool any = false;
    // Empty entries of the fixed master table are skipped. If every entry is empty, one "none"
    // line is printed instead.
    for (const auto& master : s.modbus_masters) {
      if (master[0] != '\0') {
        print(out, "modbus master: %s\n", master.data());
        any = true;
      }
    }
    if (!any) {
      print(out, "modbus masters: none\n");
    }
  }
  if (s.last_error[0] != '\0') {
    const Moment at = moment(s.last_error_time, now);
    print(out, "last error: %s (%s, %s)\n", s.last_error.data(), at.date.data(), at.ago.data());
  } else {
    print(out, "last error: none\n");
  }
}

}  // namespace gateconf
