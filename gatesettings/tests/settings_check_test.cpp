// gateconf check on good and bad settings: every finding's exact text, among
// them the typos the daemon takes silently as something else.
#include <gtest/gtest.h>

#include <cerrno>

#include <cstdio>
#include <string>
#include <vector>

#include "settings_check.h"
#include "settings_text.h"

namespace {

using gatesettings::Findings;
using gatesettings::SettingsText;

// A settings text holding a "Serial" body (and the header count the file has).
SettingsText with_serial(const std::string& record) {
  // std::string::copy takes at most size() - 1 characters and writes no NUL, so the buffer's last
  // byte is never overwritten and a longer record is cut.
  SettingsText text;
  text.file_readable = true;
  // An empty record models a file without a Serial body: with_serial("") gives found false.
  text.serial.found = !record.empty();
  // One exact header; the tests set 0 to model a missing section and 2 a repeated one.
  text.serial_headers = 1;
  record.copy(text.serial.text.data(), text.serial.text.size() - 1);
  return text;
}

// The findings are copied in index order, so EXPECT_EQ checks both their texts and their order; an
// empty vector means check_settings found nothing.
std::vector<std::string> findings_of(const SettingsText& text) {
  Findings findings;
  gatesettings::check_settings(text, findings);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < findings.count(); ++i) {
    lines.emplace_back(findings[i].view());
  }
  return lines;
}

// The ten values of a TCP server on port 60000 with one value replaced
// (index 1 to 10), as text.
std::string server_with(int index, const std::string& value) {
  std::vector<std::string> values = {"0", "115200", "8", "0",       "1",
                                     "0", "0",      "1", "0.0.0.0", "60000"};
  // index is 1-based and must be 1 to 10.
  values[static_cast<std::size_t>(index - 1)] = value;
  std::string record;
  for (const std::string& v : values) {
    // Each value is quoted and joined by commas with no blanks: ten values make 20 double quotes.
    // Dropping the first character (substr(1)) leaves the 19 of the NineteenQuotes row. Dropping
    // the first three (the quoted "0" of value 1) and putting "\"1\"" in front turns the server
    // into a client.
    record += (record.empty() ? "\"" : ",\"") + v + "\"";
  }
  return record;
}

// name becomes the generated test's name, so each row needs a distinct name that is a valid
// identifier; findings are listed in the order check_settings reports them.
struct RecordCase {
  const char* name;
  std::string record;
  std::vector<std::string> findings;
};

class RecordCheckTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordCheckTest, NamesEachBadValue) {
  EXPECT_EQ(findings_of(with_serial(GetParam().record)), GetParam().findings);
}

// The common ending of each finding for a record the daemon will not run, such as a host longer
// than 63 characters.
const std::string refused = "the daemon refuses the record and exits with status 1";

// The expected wrapped values are the numbers taken modulo the field's width: port 99999 is 99999
// - 65536 = 34463, port -1 becomes 65535, and mode 256 in 8 bits becomes 0. A value with a letter
// is read up to its first non-digit, so "70a1" gives 70. In JunkBetweenValues the blank after the
// first comma is column 5 (1-based). FourteenValues appends 4 values to the 10. The client rows
// also report [WAN] mode because with_serial leaves wan_mode not found.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordCheckTest,
    ::testing::Values(
        RecordCase{"TenValues", server_with(1, "0"), {}},
        RecordCase{"ThirteenValues",
                   R"("0","9600","7","1","2","1","1","0","gw.example.net","4001","0","0","0")",
                   {}},
        RecordCase{
            "PortWithALetter",
            server_with(10, "70a1"),
            {R"(Serial value 10 (port) "70a1": not a plain number; the daemon reads it as 70)"}},
        RecordCase{
            "PortTooLarge",
            server_with(10, "99999"),
            {R"(Serial value 10 (port) "99999": larger than 65535; the daemon reads it as 34463)"}},
        RecordCase{
            "UnknownRate",
            server_with(2, "115201"),
            {"Serial value 2 (baud rate) \"115201\": not a rate the daemon knows (1200, 2400, "
             "4800, 9600, 19200, 38400, 57600, 115200 or 230400); it runs at 115200"}},
        RecordCase{"RateNotANumber",
                   server_with(2, "fast"),
                   {"Serial value 2 (baud rate) \"fast\": not a plain number; the daemon reads it "
                    "as 0 and runs at 115200"}},
        RecordCase{
            "NegativePort",
            server_with(10, "-1"),
            {R"(Serial value 10 (port) "-1": not a plain number; the daemon reads it as 65535)"}},
        RecordCase{"PortZero",
                   server_with(10, "0"),
                   {R"(Serial value 10 (port) "0": must be 1 to 65535)"}},
        RecordCase{"ModeTwo",
                   server_with(1, "2"),
                   {R"(Serial value 1 (mode) "2": must be 0 (server) or 1 (client))"}},
        RecordCase{"ModeTooWide",
                   server_with(1, "256"),
                   {R"(Serial value 1 (mode) "256": larger than 255; the daemon reads it as 0)"}},
        RecordCase{"NineDataBits",
                   server_with(3, "9"),
                   {R"(Serial value 3 (data bits) "9": must be 5 to 8)"}},
        RecordCase{"StopZeroAndFlowThree",
                   R"("0","115200","8","0","0","3","0","1","0.0.0.0","60000")",
                   {R"(Serial value 5 (stop bits) "0": must be 1 or 2)",
                    "Serial value 6 (flow control) \"3\": must be 0 (none), 1 (hardware) or 2 "
                    "(Xon/Xoff)"}},
        RecordCase{
            "BlankBeforeDigits",
            server_with(3, " 8"),
            {R"(Serial value 3 (data bits) " 8": not a plain number; the daemon reads it as 8)"}},
        RecordCase{"InterfaceTwo",
                   R"("0","115200","8","0","1","0","0","1","0.0.0.0","60000","2")",
                   {"Serial value 11 (interface) \"2\": must be 1 (RS-232) or 0 (RS-485); with 2 "
                    "the daemon waits for the port-mode switch forever"}},
        RecordCase{"ProtocolSeven",
                   R"("0","115200","8","0","1","0","0","1","0.0.0.0","60000","1","7")",
                   {"Serial value 12 (protocol) \"7\": must be 1 (TCP) or 0 (UDP); with 7 the "
                    "daemon runs its UDP modes and sends nothing to the network"}},
        RecordCase{
            "CommaInHost",
            server_with(9, "a,b"),
            {R"(Serial value 9 (host) "a,b": holds a comma; the daemon takes the next value from there)",
             R"(Serial value 10 (port) ",": not a plain number; the daemon reads it as 0)"}},
        RecordCase{
            "ClientWithoutHost",
            "\"1\"" + server_with(9, "").substr(3),
            {R"(Serial value 9 (host) "": empty; the client modes have no server to reach)",
             R"([WAN] mode: missing; the daemon logs "Couldn't get WAN interface" and the client modes never see a WAN address)"}},
        RecordCase{
            "ClientOnTheAnyAddress",
            "\"1\"" + server_with(9, "0.0.0.0").substr(3),
            {R"(Serial value 9 (host) "0.0.0.0": no server's address; the client modes have no server to reach)",
             R"([WAN] mode: missing; the daemon logs "Couldn't get WAN interface" and the client modes never see a WAN address)"}},
        RecordCase{"JunkBetweenValues",
                   R"("0", "115200","8","0","1","0","0","1","0.0.0.0","60000")",
                   {"Serial record, column 5: expected a double quote opening value 2"}},
        RecordCase{"NineteenQuotes",
                   server_with(1, "0").substr(1),
                   {"Serial record: 19 double quotes; the daemon needs an even number, at least "
                    "20, and refuses the record and exits with status 1"}},
        RecordCase{"HostTooLong",
                   server_with(9, std::string(64, 'h')),
                   {"Serial value 9 (host) \"" + std::string(64, 'h') +
                    "\": longer than 63 characters; " + refused}},
        RecordCase{"FourteenValues",
                   server_with(10, "60000") + R"(,"1","1","6570","x")",
                   {"Serial record: 14 values; the daemon reads the first 13 and ignores the "
                    "rest"}}),
    [](const auto& row) { return std::string(row.param.name); });

// Each case starts from with_serial(""), so no Serial body is found, and changes only the header
// count, the lookalike or the read error.
TEST(SettingsCheckTest, SectionsTheDaemonDoesNotFind) {
  SettingsText lower = with_serial("");
  // copy stops at the string's length, so only the 6 characters of "serial" are written; the
  // zeroed array supplies the NUL.
  std::string("serial").copy(lower.serial_lookalike.data(), 63);
  // No exact header but a lookalike yields the case-sensitivity finding instead of the plain
  // "missing" one.
  lower.serial_headers = 0;
  EXPECT_EQ(findings_of(lower),
            std::vector<std::string>{
                "[serial]: section names are case-sensitive; the daemon finds no [Serial] and "
                "runs its fallback record (TCP server on port 60000, 115200 8N1, no flow "
                "control)"});

  SettingsText missing = with_serial("");
  missing.serial_headers = 0;
  EXPECT_EQ(findings_of(missing),
            std::vector<std::string>{"[Serial]: missing; the daemon runs its fallback record "
                                     "(TCP server on port 60000, 115200 8N1, no flow control)"});

  SettingsText no_file = with_serial("");
  no_file.serial_headers = 0;
  // With a read error the finding names no section and starts with the error's text.
  no_file.read_error = ENOENT;
  EXPECT_EQ(findings_of(no_file),
            std::vector<std::string>{"missing (No such file or directory); the daemon runs its "
                                     "fallback record (TCP server on port 60000, 115200 8N1, no "
                                     "flow control)"});

  SettingsText twice = with_serial(server_with(1, "0"));
  // A valid record under two headers yields only the duplicate finding.
  twice.serial_headers = 2;
  EXPECT_EQ(findings_of(twice),
            std::vector<std::string>{"[Serial]: appears 2 times; the daemon reads the lines of "
                                     "all of them as one record"});
}

// As with the port, the text is read up to its first non-digit: "3G" gives 3 and "on" gives 0.
TEST(SettingsCheckTest, WanModeAndDebugLevel) {
  SettingsText text = with_serial(server_with(1, "0"));
  text.wan_mode.found = true;
  std::string("3G").copy(text.wan_mode.text.data(), 63);
  text.debug_serial.found = true;
  std::string("on").copy(text.debug_serial.text.data(), 63);
  EXPECT_EQ(
      findings_of(text),
      (std::vector<std::string>{
          R"([WAN] mode "3G": must be 0 (cellular) or 1 (Ethernet); the daemon reads it as 3)",
          R"([Debug] serial "on": not a plain number; the daemon reads it as 0)"}));
}

// The header scan finds the exact name and the first lookalike.
TEST(SettingsCheckTest, HeaderScanCountsExactNamesAndFindsLookalikes) {
  // Of these headers only the two "[Serial]" lines count, one of them followed by a comment. The
  // indented "[serial]" is the first lookalike and wins over the later "[SERIAL]".
  const std::string ini = "[WAN]\nmode=0\n  [serial]\n\"x\"\n[Serial] ; c\n[SERIAL]\n[Serial]\n";
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  // The writes sit in the FILE's buffer; rewind flushes them, so the descriptor handed to
  // scan_headers reads the whole text from its start.
  std::fwrite(ini.data(), 1, ini.size(), file);
  std::rewind(file);
  int count = 0;
  std::array<char, 64> lookalike{};
  gatesettings::scan_headers(fileno(file), "Serial", count, lookalike);
  std::fclose(file);
  EXPECT_EQ(count, 2);
  EXPECT_STREQ(lookalike.data(), "serial");
}

}  // namespace
