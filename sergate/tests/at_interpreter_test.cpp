/*
 * Checks the AT line interpreter byte for byte against a fake device. Each table case feeds one
 * line with its terminator class, quiet and visible settings and status record. It then compares
 * the return value, the concatenated reply, the echo setting and how many writes carried the
 * reply. Further tests cover re-reading the status for each segment, a version file that is
 * missing, empty or long, and a reply split into several writes. The rest cover the result-code
 * appender, the choice of terminator, backspace and upper-case arrangement, and the command
 * table's shape.
 */
#include "at_interpreter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "at_commands.h"

namespace {

using namespace std::string_literals;

// Builds a status record in the layout the interpreter reads: byte 1 is the signal quality, 2 the
// SIM state, 3 the registration, 4 the access technology, and the operator name and firmware are
// copied in at their offsets without a terminator. The defaults give the common replies below,
// such as "+CSQ: 17,99" and "READY".
StatusRecord device_status(uint8_t quality = 17, uint8_t sim = 3, uint8_t registration = 1,
                           uint8_t technology = 7, const std::string& name = "Simnet",
                           const std::string& firmware = "M0.1") {
  StatusRecord r;
  r.bytes[1] = quality;
  r.bytes[2] = sim;
  r.bytes[3] = registration;
  r.bytes[4] = technology;
  std::memcpy(r.bytes.data() + StatusRecord::operator_offset, name.data(), name.size());
  std::memcpy(r.bytes.data() + StatusRecord::firmware_offset, firmware.data(), firmware.size());
  return r;
}

// The device as the interpreter sees it: the status record changes with each
// refresh when several snapshots are given; replies are recorded per write.
class FakeDevice final : public AtEnvironment {
 public:
  // Must never be empty, since fresh_status indexes it with size() - 1; a single snapshot gives
  // the same record on every refresh.
  std::vector<StatusRecord> snapshots{device_status()};
  // Counts fresh_status calls so a test can check how often the interpreter re-reads the record.
  std::size_t refreshes = 0;
  // The trailing newline is passed through, which is why id_block has "1.0.0\n" followed by the
  // reply terminator.
  std::string version = "1.0.0\n";
  bool version_readable = true;
  std::vector<std::string> writes;
  // -1 means set_echo was never called; the cases compare this with LineCase::echo.
  int32_t echo_value = -1;

  const StatusRecord& fresh_status() override {
    // Refresh k returns snapshot k while there is one and the last snapshot after that: with two
    // snapshots, refreshes 0, 1 and 2 give records 0, 1 and 1.
    const StatusRecord& r = snapshots[std::min(refreshes, snapshots.size() - 1)];
    ++refreshes;
    return r;
  }
  int read_version(std::span<char, 128> buffer) override {
    // A -1 return stands for a version file that cannot be read; the interpreter then leaves the
    // Version line out.
    if (!version_readable) {
      return -1;
    }
    // At most 127 of the 128 bytes are filled, so a 300-byte version comes back as 127 bytes; the
    // returned count, not a terminator, gives the length.
    const std::size_t n = std::min(version.size(), buffer.size() - 1);
    std::memcpy(buffer.data(), version.data(), n);
    return static_cast<int>(n);
  }
  void write_reply(std::span<const uint8_t> bytes) override {
    // Each write is kept separately so tests can count how many pieces a reply was sent in.
    writes.emplace_back(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  void set_echo(int32_t value) override { echo_value = value; }
  void print_buf(const char* /*name*/, const LineBuffer& /*buffer*/) override {}

  [[nodiscard]] std::string reply() const {
    std::string all;
    for (const std::string& w : writes) {
      all += w;
    }
    return all;
  }
};

// Wraps a string into the byte span the interpreter takes; quiet 0 and visible 1 are the defaults,
// which give worded result codes such as "\r\nOK\r\n".
int interpret(const std::string& line, int line_class, FakeDevice& device, uint16_t quiet = 0,
              uint16_t visible = 1) {
  return interpret_at_line({reinterpret_cast<const uint8_t*>(line.data()), line.size()}, line_class,
                           AtSettings{quiet, visible}, device);
}

// The ATI reply for the default device with CR LF terminators; the version's own newline stays in
// front of the CR LF that ends its line.
const std::string id_block =
    "Manufacture: HALVERN International Ltd.\r\nVersion: 1.0.0\n\r\nWireless Version: M0.1";

// One row of the byte-for-byte table; echo, quiet, visible and status have defaults, so most rows
// give only name, line, class, reply and result.
struct LineCase {
  const char* name;
  std::string line;
  int line_class;
  std::string reply;
  int result;
  int32_t echo = -1;  // -1: not touched
  uint16_t quiet = 0;
  uint16_t visible = 1;
  StatusRecord status = device_status();
};

TEST(AtInterpreter, RepliesByteForByte) {
  // Read off the rows: 2 means OK, 1 means ERROR or a line left unanswered, 3 means nothing was
  // left after backspaces. Each matched entry's text is followed by one terminator and each
  // segment by another, then the result code. A segment may match several entries by prefix, so
  // ATI1 prints the id block for I1 and for I, and ATH0 gives two ERRORs. An ERROR entry writes
  // the error code plus a terminator and no final OK.
  const LineCase cases[] = {
      {"E1 turns echo on", "ATE1\r", 1, "\r\n\r\n\r\nOK\r\n", 2, 1},
      {"E0 turns echo off", "ATE0\r", 1, "\r\n\r\n\r\nOK\r\n", 2, 0},
      {"signal", "AT+CSQ\r", 1, "+CSQ: 17,99\r\n\r\n\r\nOK\r\n", 2},
      {"lower case and a longer segment", "at+csq?\r", 1, "+CSQ: 17,99\r\n\r\n\r\nOK\r\n", 2},
      {"I1 matches I1 and I", "ATI1\r", 1, id_block + "\r\n" + id_block + "\r\n\r\n\r\nOK\r\n", 2},
      {"I0 matches I0 and I", "ATI0\r", 1, id_block + "\r\n" + id_block + "\r\n\r\n\r\nOK\r\n", 2},
      {"H0 matches H0 and H, not HO", "ATH0\r", 1, "\r\nERROR\r\n\r\nERROR\r\n\r\n", 1},
      {"HO matches HO and H", "ATHO\r", 1, "\r\nERROR\r\n\r\nERROR\r\n\r\n", 1},
      {"error entries", "AT&W\r", 1, "\r\nERROR\r\n\r\n", 1},
      {"+++ as a command", "AT+++\r", 1, "\r\nERROR\r\n\r\n", 1},
      {"reboot is refused", "AT$REBOOT\r", 1, "\r\nERROR\r\n\r\n", 1},
      {"bare AT, CR", "AT\r", 1, "", 1},
      {"bare AT, CR LF", "AT\r\n", 2, "", 1},
      {"bare AT, LF CR", "AT\n\r", 4, "", 1},
      {"LF ends no segment", "ATI\n", 3, "\n\rOK\n\r", 2},
      {"LF CR: the LF stays in the segment", "ATI\n\r", 4,
       "Manufacture: HALVERN International Ltd.\n\rVersion: 1.0.0\n\n\rWireless Version: "
       "M0.1\n\r\n\r\n\rOK\n\r",
       2},
      {"CR LF: the LF after the last separator is not evaluated", "AT+CSQ\r\n", 2,
       "+CSQ: 17,99\r\n\r\n\r\nOK\r\n", 2},
      {"two segments", "ATE0;+CSQ\r", 1, "\r\n\r\n+CSQ: 17,99\r\n\r\n\r\nOK\r\n", 2, 0},
      {"an empty last segment", "ATE0;\r", 1, "\r\n\r\n\r\n\r\nOK\r\n", 2, 0},
      {"operator", "AT+COPS?\r", 1, "+COPS: 0,0,Simnet,7\r\n\r\n\r\nOK\r\n", 2},
      {"no operator line without access technology", "AT+COPS?\r", 1, "\r\n\r\n\r\nOK\r\n", 2, -1,
       0, 1, device_status(17, 3, 1, 0)},
      {"registration", "AT+CREG?\r", 1, "+CREG: 0,5\r\n\r\n\r\nOK\r\n", 2, -1, 0, 1,
       device_status(17, 3, 5)},
      {"SIM busy", "AT+CPIN?\r", 1, "SIM BUSY\r\n\r\n\r\nOK\r\n", 2, -1, 0, 1,
       device_status(17, 0)},
      {"SIM not inserted", "AT+CPIN?\r", 1, "SIM not inserted\r\n\r\n\r\nOK\r\n", 2, -1, 0, 1,
       device_status(17, 1)},
      {"SIM failure", "AT+CPIN?\r", 1, "SIM failure\r\n\r\n\r\nOK\r\n", 2, -1, 0, 1,
       device_status(17, 2)},
      {"SIM ready", "AT+CPIN?\r", 1, "READY\r\n\r\n\r\nOK\r\n", 2},
      {"SIM PIN", "AT+CPIN?\r", 1, "SIM PIN\r\n\r\n\r\nOK\r\n", 2, -1, 0, 1, device_status(17, 4)},
      {"SIM PUK", "AT+CPIN?\r", 1, "SIM PUK\r\n\r\n\r\nOK\r\n", 2, -1, 0, 1, device_status(17, 5)},
      {"unknown SIM state", "AT+CPIN?\r", 1, "\r\nERROR\r\n\r\n", 1, -1, 0, 1,
       device_status(17, 7)},
      {"digits: OK", "ATE0\r", 1, "\r\n\r\n\r0\r", 2, 0, 0, 0},
      {"digits: ERROR", "ATZ\r", 1, "\r1\r\r\n", 1, -1, 0, 0},
      {"quiet: no OK", "ATE0\r", 1, "\r\n\r\n", 2, 0, 1, 1},
      {"quiet: no ERROR", "ATZ\r", 1, "\r\n", 1, -1, 1, 0},
      {"backspace", "ATX\bI\r", 1, id_block + "\r\n\r\n\r\nOK\r\n", 2},
      {"backspace beyond the start", "\b\bAT+CSQ\r", 1, "+CSQ: 17,99\r\n\r\n\r\nOK\r\n", 2},
      {"NUL inside a segment", "AT\0I\r"s, 1, "\r\n\r\nOK\r\n", 2},
      {"bytes above 127", "AT\xe9\xff\r", 1, "\r\n\r\nOK\r\n", 2},
      {"not an AT line", "XYZ\r", 1, "", 1},
      {"A alone", "A\r", 1, "", 1},
      {"only backspaces left", "A\b", 1, "", 3},
      {"empty", "", 1, "", 3},
  };
  for (const LineCase& c : cases) {
    // A fresh device per case, with the case's record as its only snapshot, so refresh counts,
    // writes and the echo value never carry over.
    FakeDevice device;
    device.snapshots = {c.status};
    EXPECT_EQ(interpret(c.line, c.line_class, device, c.quiet, c.visible), c.result) << c.name;
    EXPECT_EQ(device.reply(), c.reply) << c.name;
    // Every reply in this table fits one write, and a line that gets no reply makes no write at
    // all.
    EXPECT_LE(device.writes.size(), 1U) << c.name << ": a short reply leaves in one write";
    EXPECT_EQ(device.echo_value, c.echo) << c.name;
  }
}

TEST(AtInterpreter, ReadsTheStatusRecordAgainForEachSegment) {
  FakeDevice device;
  device.snapshots = {device_status(17), device_status(20)};
  // Each segment refreshes once: the first reads quality 17, the second 20; a third would repeat
  // 20.
  EXPECT_EQ(interpret("AT+CSQ;+CSQ\r", 1, device), 2);
  EXPECT_EQ(device.reply(), "+CSQ: 17,99\r\n\r\n+CSQ: 20,99\r\n\r\n\r\nOK\r\n");
  EXPECT_EQ(device.refreshes, 2U);
}

TEST(AtInterpreter, VersionFileMissingOrLong) {
  FakeDevice missing;
  missing.version_readable = false;
  // With the version unreadable the Version line disappears entirely, leaving the manufacturer and
  // wireless lines next to each other.
  EXPECT_EQ(interpret("ATI\r", 1, missing), 2);
  EXPECT_EQ(missing.reply(),
            "Manufacture: HALVERN International Ltd.\r\nWireless Version: "
            "M0.1\r\n\r\n\r\nOK\r\n");

  FakeDevice empty;
  empty.version = "";
  EXPECT_EQ(interpret("ATI\r", 1, empty), 2);
  // An empty version must not leave a bare "Version: " line behind.
  EXPECT_EQ(empty.reply().find("Version: \r\n"), std::string::npos);

  FakeDevice long_version;
  // 300 bytes are offered, but read_version hands over at most 127, which is what the reply must
  // carry.
  long_version.version = std::string(300, 'v');
  EXPECT_EQ(interpret("ATI\r", 1, long_version), 2);
  EXPECT_NE(long_version.reply().find("Version: " + std::string(127, 'v') + "\r\n"),
            std::string::npos);
}

// Sixty ATI segments make a reply far larger than one write. Each block is 463 bytes: 41 for the
// manufacturer line, 9 + 127 + 2 for the version, 18 + 262 for the firmware and 4 for the
// terminators. That is 27,788 bytes with the final OK, so at least seven writes of at most 4096
// bytes must together carry it unchanged.
TEST(AtInterpreter, ReplyLongerThanItsBufferLeavesWholeInParts) {
  FakeDevice device;
  // The long operator name does not appear in the ATI reply; only the version and firmware lengths
  // enter the count.
  device.snapshots = {device_status(17, 3, 1, 7, std::string(232, 'o'), std::string(262, 'f'))};
  device.version = std::string(127, 'v');
  std::string line = "AT";
  for (int i = 0; i < 60; ++i) {
    line += "I;";
  }
  line += "\r";
  ASSERT_EQ(interpret(line, 1, device), 2);

  const std::string block =
      "Manufacture: HALVERN International Ltd.\r\nVersion: " + std::string(127, 'v') +
      "\r\nWireless Version: " + std::string(262, 'f') + "\r\n\r\n";
  std::string expected;
  for (int i = 0; i < 60; ++i) {
    expected += block;
  }
  expected += "\r\n\r\nOK\r\n";
  EXPECT_EQ(device.reply(), expected);
  EXPECT_GT(device.writes.size(), 1U);
  for (const std::string& w : device.writes) {
    EXPECT_LE(w.size(), 4096U);
  }
}

TEST(AtInterpreter, LineOfMaximumLengthWithoutSeparatorUntilItsEnd) {
  FakeDevice device;
  const std::string line = "AT" + std::string(4092, 'I') + "\r";  // 4095 bytes
  EXPECT_EQ(interpret(line, 1, device), 2);
  EXPECT_EQ(device.reply(), id_block + "\r\n\r\n\r\nOK\r\n");
}

// A nonzero quiet suppresses the code entirely. visible 0 gives the digit codes "\r0\r" and
// "\r1\r" whatever the terminator, and any other visible value, such as 7, gives words framed by
// the terminator.
TEST(AppendResultCode, CodesByQuietAndVisible) {
  const Terminator crlf = terminator_for_class(1);
  const Terminator lfcr = terminator_for_class(3);
  const struct {
    uint16_t quiet;
    uint16_t visible;
    bool error;
    Terminator t;
    std::string code;
  } cases[] = {
      {0, 1, false, crlf, "\r\nOK\r\n"}, {0, 1, true, crlf, "\r\nERROR\r\n"},
      {0, 7, false, lfcr, "\n\rOK\n\r"}, {0, 1, true, lfcr, "\n\rERROR\n\r"},
      {0, 0, false, crlf, "\r0\r"},      {0, 0, true, lfcr, "\r1\r"},
      {1, 1, false, crlf, ""},           {3, 0, true, crlf, ""},
  };
  for (const auto& c : cases) {
    // The code is appended at offset 2 after "xy", so the check also shows that the bytes before
    // the offset stay untouched and that n counts only the appended bytes.
    std::array<uint8_t, 16> reply{'x', 'y'};
    const int n = append_result_code(reply, 2, c.t, c.quiet, c.visible, c.error);
    ASSERT_EQ(n, static_cast<int>(c.code.size()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.data()), 2 + n), "xy" + c.code);
  }
  std::array<uint8_t, 8> small{};
  // From offset 4 an 8-byte buffer has 4 bytes left, fewer than the 9 of "\r\nERROR\r\n", so -1
  // comes back.
  EXPECT_EQ(append_result_code(small, 4, crlf, 0, 1, true), -1);
}

// Classes 1 and 2, lines ending in CR or CR LF, are answered with CR LF; classes 3 and 4, LF or LF
// CR, are answered with LF CR.
TEST(TerminatorClass, ChoosesTheReplyTerminator) {
  EXPECT_EQ(terminator_for_class(1).bytes, (std::array<uint8_t, 2>{'\r', '\n'}));
  EXPECT_EQ(terminator_for_class(2).bytes, (std::array<uint8_t, 2>{'\r', '\n'}));
  EXPECT_EQ(terminator_for_class(3).bytes, (std::array<uint8_t, 2>{'\n', '\r'}));
  EXPECT_EQ(terminator_for_class(4).bytes, (std::array<uint8_t, 2>{'\n', '\r'}));
}

// A backspace removes the character before it and is dropped itself, and backspaces with nothing
// before them do nothing, so "ab\b\b\bc" gives "c". The upper copy leaves NUL and bytes above 127
// as they are, and the return value is its length.
TEST(ArrangeInput, AppliesBackspacesAndUpperCases) {
  const struct {
    std::string line;
    std::string upper;
    std::string arranged;
  } cases[] = {
      {"at+csq?\r", "AT+CSQ?\r", "at+csq?\r"},
      {"ATx\bi\r", "ATI\r", "ATi\r"},
      {"\b\bat", "AT", "at"},
      {"a\b", "", ""},
      {"ab\b\b\bc", "C", "c"},
      {"at\xe9\0z"s, "AT\xe9\0Z"s, "at\xe9\0z"s},
  };
  for (const auto& c : cases) {
    LineBuffer upper;
    LineBuffer arranged;
    const uint32_t n = arrange_input(
        {reinterpret_cast<const uint8_t*>(c.line.data()), c.line.size()}, upper, arranged);
    EXPECT_EQ(n, c.upper.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(upper.data.data()), upper.len), c.upper);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(arranged.data.data()), arranged.len),
              c.arranged);
    // The slots a backspace freed are zero again.
    EXPECT_EQ(upper.data[upper.len], 0);
  }
}

// The last of the 29 entries has empty text; a few positions are pinned so that a reordering of
// the table is noticed.
TEST(AtCommandTable, TwentyNineEntriesEndingWithTheEmptyOne) {
  ASSERT_EQ(at_commands.size(), 29U);
  EXPECT_EQ(at_commands[0].text, "E0");
  EXPECT_EQ(at_commands[16].text, "+CSQ");
  EXPECT_EQ(at_commands[27].text, "$REBOOT");
  EXPECT_EQ(at_commands[28].text, "");
}

}  // namespace
