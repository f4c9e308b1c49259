/*
 * Checks how the serial section's text becomes settings. decimal_prefix reads numbers the way atoi
 * does, clamped to the int32 range. map_baudrate turns rates into termios codes.
 * parse_serial_record splits a record of quoted values into SerialSettings. parse_serial_section
 * writes an accepted record into the process-wide port_info and net_info. The section test sets
 * net_info.port first, so a refused record that wrote anything would show as a changed port.
 */
#include "serial_record.h"
#include "serial_section.h"

#include <gtest/gtest.h>
#include <termios.h>

#include <string>

#include "decimal_text.h"
#include "gateway_state.h"

namespace {

// Leading whitespace and one sign are skipped, and a space after the sign gives 0. Values past the
// int32 range clamp to its ends: "99999999999" gives 2147483647 and its negative gives
// -2147483648, written as -2147483647 - 1 because 2147483648 does not fit an int literal.
TEST(DecimalPrefix, ReadsLikeAtoiOnTheDevice) {
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {
      {"115200", 115200},
      {"  42x", 42},
      {"-7", -7},
      {"+8", 8},
      {"abc", 0},
      {"", 0},
      {"- 3", 0},
      {"2147483647", 2147483647},
      {"99999999999", 2147483647},
      {"-99999999999", -2147483647 - 1},
      {"\t\n 5", 5},
      {"0010", 10},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decimal_prefix(c.text), c.value) << '"' << c.text << '"';
  }
}

TEST(DecimalPrefix, StopsAtTheEndOfTheView) {
  const std::string text = "12345";
  // The view ends after "12", so the digits that follow in the string must not be read: the result
  // is 12, not 12345.
  EXPECT_EQ(decimal_prefix(std::string_view{text}.substr(0, 2)), 12);
}

// Only the listed rates map to their own codes; 0, 300 and negative rates all fall back to
// B115200.
TEST(MapBaudrate, KnownRatesAndEverythingElse) {
  const struct {
    int32_t rate;
    int32_t code;
  } cases[] = {
      {1200, B1200},     {2400, B2400},   {4800, B4800},   {9600, B9600},
      {19200, B19200},   {38400, B38400}, {57600, B57600}, {230400, B230400},
      {115200, B115200}, {0, B115200},    {300, B115200},  {-9600, B115200},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(map_baudrate(c.rate), c.code) << c.rate;
  }
  EXPECT_EQ(B115200, 4098);  // the Linux values the settings rely on
  EXPECT_EQ(B230400, 4099);
}

struct RecordCase {
  const char* name;
  std::string record;
  int result;
  SerialSettings expect;
};

// The last three parameters default to what a ten-value record leaves for rs232, protocol and the
// UDP source port (1, 1, 6570).
SerialSettings settings(uint8_t mode, int32_t baud, uint16_t data, uint16_t parity, uint16_t stop,
                        uint16_t flow, uint16_t quiet, uint16_t visible, const char* host,
                        uint16_t port, uint8_t rs232 = 1, uint8_t protocol = 1,
                        uint16_t udp = 6570) {
  SerialSettings s;
  s.mode = mode;
  s.baudrate = baud;
  s.data = data;
  s.parity = parity;
  s.stop = stop;
  s.flow = flow;
  s.quiet = quiet;
  s.visible = visible;
  // copy writes no terminator and at most size - 1 characters, so the host reads as a C string
  // only if the bytes after it are already zero.
  std::string(host).copy(s.hostipaddr.data(), s.hostipaddr.size() - 1);
  s.port = port;
  s.rs232 = rs232;
  s.protocol = protocol;
  s.udp_src_port = udp;
  return s;
}

// Each field is compared on its own, so a failure names the field; the host is compared only up to
// its first NUL.
void expect_same(const SerialSettings& got, const SerialSettings& want, const char* name) {
  SCOPED_TRACE(name);
  EXPECT_EQ(got.mode, want.mode);
  EXPECT_EQ(got.baudrate, want.baudrate);
  EXPECT_EQ(got.data, want.data);
  EXPECT_EQ(got.parity, want.parity);
  EXPECT_EQ(got.stop, want.stop);
  EXPECT_EQ(got.flow, want.flow);
  EXPECT_EQ(got.quiet, want.quiet);
  EXPECT_EQ(got.visible, want.visible);
  EXPECT_STREQ(got.hostipaddr.data(), want.hostipaddr.data());
  EXPECT_EQ(got.port, want.port);
  EXPECT_EQ(got.rs232, want.rs232);
  EXPECT_EQ(got.protocol, want.protocol);
  EXPECT_EQ(got.udp_src_port, want.udp_src_port);
}

// Records of ten to thirteen values (20 to 26 quotes) are accepted; any other count, or quotes
// without commas, gives -1. Numbers are narrowed to their field: "-1" becomes 65535 and "70000"
// becomes 4464 (70000 - 65536) in a 16-bit field.
TEST(ParseSerialRecord, AcceptsAndRefusesAsTheRecordSays) {
  const std::string host63(63, 'h');
  const std::string host64(64, 'h');
  const RecordCase cases[] = {
      {"ten values: defaults for the optional three",
       R"("0","115200","8","0","1","0","0","1","0.0.0.0","60000")", 0,
       settings(0, B115200, 8, 0, 1, 0, 0, 1, "0.0.0.0", 60000)},
      {"all thirteen values",
       R"("1","9600","7","1","2","1","1","0","gw.example","502","0","0","7000")", 0,
       settings(1, B9600, 7, 1, 2, 1, 1, 0, "gw.example", 502, 0, 0, 7000)},
      {"eleven values", R"("0","38400","8","2","1","2","0","1","h","1","0")", 0,
       settings(0, B38400, 8, 2, 1, 2, 0, 1, "h", 1, 0)},
      {"twelve values", R"("0","57600","8","0","1","0","0","1","h","2","1","0")", 0,
       settings(0, B57600, 8, 0, 1, 0, 0, 1, "h", 2, 1, 0)},
      {"junk numbers read as atoi does, wider ones truncated",
       R"("x","fast","8bits","-1","1","0","0","1","","70000")", 0,
       settings(0, B115200, 8, 65535, 1, 0, 0, 1, "", 4464)},
      {"an empty host", R"("0","1200","8","0","1","0","0","1","","60000")", 0,
       settings(0, B1200, 8, 0, 1, 0, 0, 1, "", 60000)},
      {"a host of 63 characters fits",
       R"("0","1200","8","0","1","0","0","1",")" + host63 + R"(","60000")", 0,
       settings(0, B1200, 8, 0, 1, 0, 0, 1, host63.c_str(), 60000)},
      {"a host of 64 characters is refused",
       R"("0","1200","8","0","1","0","0","1",")" + host64 + R"(","60000")",
       -1,
       {}},
      {"19 quotes", R"("0","115200","8","0","1","0","0","1","0.0.0.0","60000)", -1, {}},
      {"21 quotes", R"("0","115200","8","0","1","0","0","1","0.0.0.0","60000","1)", -1, {}},
      {"18 quotes", R"("0","115200","8","0","1","0","0","1","0.0.0.0")", -1, {}},
      {"20 quotes without the commas", R"("0""1""2""3""4""5""6""7""8""9")", -1, {}},
      {"quotes counted but values missing", R"("0","1","2","3","4","5","6","7","""""""")", -1, {}},
      {"empty record", "", -1, {}},
  };
  // ASSERT stops at the first wrong result, and settings are compared only for accepted records,
  // since refused ones carry empty expectations.
  for (const RecordCase& c : cases) {
    SerialSettings got;
    ASSERT_EQ(parse_serial_record(c.record, got), c.result) << c.name;
    if (c.result == 0) {
      expect_same(got, c.expect, c.name);
    }
  }
}

TEST(ParseSerialRecord, ReadsOnlyTheGivenLength) {
  // The quotes beyond the length must not count: only ten values are read.
  const std::string record = R"("0","115200","8","0","1","0","0","1","h","60000","0","0","9")";
  // This is the record's length up to the end of the tenth value, so the view ends before the
  // quotes of the last three values.
  const std::size_t ten_values =
      std::string(R"("0","115200","8","0","1","0","0","1","h","60000")").size();
  SerialSettings got;
  ASSERT_EQ(parse_serial_record(std::string_view{record}.substr(0, ten_values), got), 0);
  EXPECT_EQ(got.rs232, 1);
  EXPECT_EQ(got.protocol, 1);
  EXPECT_EQ(got.udp_src_port, 6570);
  // Cut inside the host: the host's closing quote is gone, the record is refused.
  EXPECT_EQ(parse_serial_record(std::string_view{record}.substr(0, 37), got), -1);
}

TEST(ParseSerialRecord, FallbackRecordIsWhatItsLogLineAnnounces) {
  // The 54-character fallback record must parse to the ten-value defaults.
  EXPECT_EQ(fallback_serial_record.size(), 54U);
  SerialSettings got;
  ASSERT_EQ(parse_serial_record(fallback_serial_record, got), 0);
  expect_same(got, settings(0, B115200, 8, 0, 1, 0, 0, 1, "0.0.0.0", 60000, 1, 1, 6570),
              "fallback");
}

TEST(ParseSerialSection, RefusedRecordLeavesTheRecordsAlone) {
  net_info.port = 1234;
  const std::string bad = R"("1","9600","7","1","2","1","1","0","h")";
  EXPECT_EQ(parse_serial_section(bad.c_str(), static_cast<int>(bad.size())), -1);
  EXPECT_EQ(net_info.port, 1234);
  // A null text is refused even with a positive length.
  EXPECT_EQ(parse_serial_section(nullptr, 5), -1);

  // An accepted record is split: mode, baudrate and rs232 go to port_info; protocol, port, UDP
  // source port and host go to net_info.
  const std::string good = R"("1","9600","7","1","2","1","1","0","peer","502","0","0","7000")";
  ASSERT_EQ(parse_serial_section(good.c_str(), static_cast<int>(good.size())), 0);
  EXPECT_EQ(port_info.mode, 1);
  EXPECT_EQ(port_info.baudrate, B9600);
  EXPECT_EQ(port_info.rs232, 0);
  EXPECT_EQ(net_info.protocol, 0);
  EXPECT_EQ(net_info.port, 502);
  EXPECT_EQ(net_info.udp_src_port, 7000);
  EXPECT_STREQ(net_info.hostipaddr.data(), "peer");
}

}  // namespace
