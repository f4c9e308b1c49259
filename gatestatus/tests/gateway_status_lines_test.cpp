/*
 * Tests the status record's line format, its JSON form and the request parser. Each record is
 * built in full, formatted, parsed back and formatted again, so that two equal texts show that
 * every field survived the round trip. Other tests check which texts are refused, how a refused
 * parse leaves the record, and that the widest possible record still fits the answer buffer.
 */
#include "gateway_status_lines.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace gatestatus {
namespace {

// A record with a value in every common field, set so that each one prints differently.
GatewayStatus connected_client() {
  GatewayStatus s;
  set_status_text(s.mode, "tcp-server");
  set_status_text(s.state, "connected");
  set_status_text(s.peer, "203.0.113.7:51022");
  s.since = 1797500000;
  s.started = 1797400000;
  s.to_serial = 5;
  s.to_network = 7;
  s.to_serial_total = 18446744073709551615ULL;  // the largest count reads back whole
  s.to_network_total = 70;
  s.network_dropped = 1;
  s.port_failed_dropped = 12;
  s.datagram_cut = 13;
  s.serial_dropped = 2;
  s.serial_undelivered = 11;
  s.uart_overruns = 3;
  s.buffer_overruns = 4;
  s.framing_errors = 5;
  s.parity_errors = 6;
  s.breaks = 7;
  s.connections = 8;
  s.connections_lost = 9;
  set_status_text(s.last_error, "Connection lost: Connection reset by peer (0 serial bytes ...)");
  s.last_error_time = 1797500100;
  return s;
}

// format_status_lines returns the length it wrote; the text is copied out of the fixed buffer at
// that length.
std::string lines_of(const GatewayStatus& s) {
  std::array<char, status_answer_max> out{};
  const std::size_t len = format_status_lines(s, out);
  return {out.data(), len};
}

TEST(StatusLines, ReadBackAsWritten) {
  const GatewayStatus sent = connected_client();
  const std::string lines = lines_of(sent);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.substr(0, 55), "mode=tcp-server\nstate=connected\npeer=203.0.113.7:51022\n");
  GatewayStatus read;
  ASSERT_TRUE(parse_status_lines(lines, read));
  // Formatting the parsed record again compares every field at once, not only the ones checked
  // below.
  EXPECT_EQ(lines_of(read), lines);
  EXPECT_EQ(read.to_serial_total, sent.to_serial_total);
  EXPECT_STREQ(read.last_error.data(), sent.last_error.data());
}

TEST(StatusLines, ModbusFiguresOnlyInTheModbusMode) {
  GatewayStatus s = connected_client();
  s.modbus_answers = 12;
  // Index 1 prints as modbus_master2: the master lines are numbered from one.
  set_status_text(s.modbus_masters[1], "192.0.2.1:40000 requests=3 answers=2 timeouts=1");
  EXPECT_EQ(lines_of(s).find("modbus_"), std::string::npos);
  set_status_text(s.mode, "modbus-tcp");
  const std::string lines = lines_of(s);
  EXPECT_NE(lines.find("\nmodbus_answers=12\n"), std::string::npos);
  EXPECT_NE(lines.find("\nmodbus_master2=192.0.2.1:40000 requests=3 answers=2 timeouts=1\n"),
            std::string::npos);
  GatewayStatus read;
  ASSERT_TRUE(parse_status_lines(lines, read));
  EXPECT_EQ(lines_of(read), lines);
}

// Every number is set to its widest decimal text (UINT64_MAX and INT64_MIN, 20 characters each)
// and every text field is filled to its last byte. A result above zero means the whole record was
// written, since a buffer too small gives 0 (see the JSON test below).
TEST(StatusLines, TheFullestRecordFitsTheAnswer) {
  GatewayStatus s = connected_client();
  set_status_text(s.mode, "modbus-tcp");
  s.peer.fill('9');
  s.last_error.fill('x');
  s.since = s.started = s.last_error_time = INT64_MIN;
  s.to_serial = s.to_network = s.to_network_total = s.network_dropped = s.serial_dropped =
      s.serial_undelivered = s.serial_after_end = s.uart_overruns = s.buffer_overruns =
          s.framing_errors = s.parity_errors = s.breaks = s.connections = s.connections_lost =
              UINT64_MAX;
  s.packet_end_ms = s.packet_end_auto = s.packet_size = s.idle_timeout_s = s.idle_counts_sent =
      s.half_close_grace_ms = s.udp_first_datagram = INT64_MIN;
  // Keeps each filled field zero-terminated at its full length.
  s.peer.back() = s.last_error.back() = '\0';
  // Member pointers cover the counts that the chained assignment above leaves out, such as
  // to_serial_total, port_failed_dropped and datagram_cut.
  for (std::uint64_t GatewayStatus::*count :
       {&GatewayStatus::to_serial, &GatewayStatus::to_network, &GatewayStatus::to_serial_total,
        &GatewayStatus::to_network_total, &GatewayStatus::network_dropped,
        &GatewayStatus::port_failed_dropped, &GatewayStatus::datagram_cut,
        &GatewayStatus::serial_dropped, &GatewayStatus::serial_undelivered,
        &GatewayStatus::uart_overruns, &GatewayStatus::buffer_overruns,
        &GatewayStatus::framing_errors, &GatewayStatus::parity_errors, &GatewayStatus::breaks,
        &GatewayStatus::connections, &GatewayStatus::connections_lost}) {
    s.*count = UINT64_MAX;
  }
  for (std::int64_t GatewayStatus::*value :
       {&GatewayStatus::packet_end_ms, &GatewayStatus::packet_end_auto, &GatewayStatus::packet_size,
        &GatewayStatus::idle_timeout_s, &GatewayStatus::idle_counts_sent,
        &GatewayStatus::half_close_grace_ms, &GatewayStatus::udp_first_datagram}) {
    s.*value = INT64_MIN;
  }
  for (auto& master : s.modbus_masters) {
    master.fill('9');
    master.back() = '\0';
  }
  s.modbus_sent = s.modbus_answers = s.modbus_timeouts = s.modbus_bad_crc = UINT64_MAX;
  s.modbus_wrong_address = s.modbus_bad_length = s.modbus_discarded = UINT64_MAX;
  s.modbus_broadcasts = s.modbus_malformed = UINT64_MAX;
  std::array<char, status_answer_max> lines{};
  EXPECT_GT(format_status_lines(s, lines), 0U);
  // The JSON adds quotes, names and escapes, so it gets twice the line buffer.
  std::array<char, 2 * status_answer_max> json{};
  EXPECT_GT(status_json(s, json), 0U);
}

TEST(StatusLines, Refused) {
  struct Case {
    const char* why;
    std::string_view text;
  };
  const std::string good = lines_of(connected_client());
  // 18446744073709551616 is UINT64_MAX plus one, so it must overflow rather than wrap.
  const Case cases[] = {
      {"empty", ""},
      {"no mode or state", "peer=1.2.3.4:5\n"},
      {"a line without =", "mode=tcp-server\nstate=listening\nbroken\n"},
      {"a number with a tail", "mode=tcp-server\nstate=listening\nto_serial=12x\n"},
      {"a negative count", "mode=tcp-server\nstate=listening\nto_serial=-1\n"},
      {"an empty number", "mode=tcp-server\nstate=listening\nsince=\n"},
      {"a count past 64 bits", "mode=a\nstate=b\nbreaks=18446744073709551616\n"},
  };
  for (const Case& c : cases) {
    GatewayStatus read = connected_client();
    EXPECT_FALSE(parse_status_lines(c.text, read)) << c.why;
    // The record starts full, so any field touched by a failed parse would show up in the
    // comparison with good.
    EXPECT_EQ(lines_of(read), good) << c.why << ": a refused answer changes nothing";
  }
}

TEST(StatusLines, UnknownNamesAndCutTextsAreTakenAsTheyCome) {
  GatewayStatus read;
  const std::string long_peer(100, '7');
  const std::string text =
      "mode=udp-client\nstate=connected\nnewer_field=42\npeer=" + long_peer + "\nbreaks=3";
  // An unknown name is skipped, and the last line is taken without its newline.
  ASSERT_TRUE(parse_status_lines(text, read));
  EXPECT_STREQ(read.mode.data(), "udp-client");
  // A text longer than its field is cut to the field's size less one byte for the zero.
  EXPECT_EQ(std::string_view{read.peer.data()}, long_peer.substr(0, read.peer.size() - 1));
  EXPECT_EQ(read.breaks, 3U);
}

TEST(StatusText, ControlCharactersBecomeBlanks) {
  std::array<char, 8> field{};
  // The literal is split because "\x7fdefgh" would be read as one hex escape, d, e and f being hex
  // digits. With \n, \t and \x7f turned into blanks, the 8-byte field holds "a b c d", seven
  // characters and the zero.
  set_status_text(field,
                  "a\nb\tc\x7f"
                  "defgh");
  EXPECT_STREQ(field.data(), "a b c d");
  set_status_text(field, "");
  EXPECT_STREQ(field.data(), "");
}

TEST(StatusJson, FieldsAndEscapes) {
  GatewayStatus s = connected_client();
  set_status_text(s.last_error, R"(a "quoted" \path)");
  std::array<char, 2 * status_answer_max> out{};
  const std::size_t len = status_json(s, out);
  const std::string json{out.data(), len};
  EXPECT_EQ(json.substr(0, 57), R"({"mode":"tcp-server","state":"connected","peer":"203.0.11)");
  EXPECT_NE(json.find(R"("to_serial_total":18446744073709551615,)"), std::string::npos);
  EXPECT_NE(json.find(R"("last_error":"a \"quoted\" \\path","last_error_time":1797500100})"),
            std::string::npos);
  // A buffer of 40 bytes cannot hold the object, and then nothing is written, not a cut text.
  EXPECT_EQ(status_json(s, std::span<char>{out.data(), 40}), 0U) << "too small: nothing";
}

TEST(StatusRequest, Lines) {
  struct Case {
    std::string_view received;
    StatusRequest expected;
  };
  const Case cases[] = {
      {"status\n", StatusRequest::status},
      {"status\r\n", StatusRequest::status},
      {"restart\n", StatusRequest::restart},
      {"restart\nstatus\n", StatusRequest::restart},  // one request per connection
      {"stat", StatusRequest::partial},
      {"", StatusRequest::partial},
      {"STATUS\n", StatusRequest::unknown},
      {"status now\n", StatusRequest::unknown},
      {"\n", StatusRequest::unknown},
      {"statusstatusstatus", StatusRequest::unknown},  // longer than any request, no newline
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_status_request(c.received), c.expected) << c.received;
  }
}

}  // namespace
}  // namespace gatestatus
