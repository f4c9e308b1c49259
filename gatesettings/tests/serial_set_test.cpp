// gateconf set serial: the record composed from named values, or the exact
// reasons it is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial_set.h"

namespace {

struct SetCase {
  const char* name;
  std::string current;  // the record the file holds, "" for none
  std::vector<const char*> words;
  // The empty string marks refusal, so every accepted case must expect a non-empty record.
  std::string record;                 // written, or "" when refused
  std::vector<std::string> problems;  // when refused
  // When true, builds on the fallback's values instead of the current record.
  bool from_defaults = false;
};

class SerialSetTest : public ::testing::TestWithParam<SetCase> {};

TEST_P(SerialSetTest, ComposesOrRefuses) {
  const SetCase& c = GetParam();
  gatesettings::RecordText record{};
  gatesettings::Findings problems;
  // The record is read back as a C string below, so it must end with a NUL.
  const bool written =
      gatesettings::compose_serial(c.words, c.current, c.from_defaults, record, problems);
  std::vector<std::string> said;
  for (std::size_t i = 0; i < problems.count(); ++i) {
    said.emplace_back(problems[i].view());
  }
  // A record is written exactly when the case expects one, and the problems must match in full, in
  // order.
  EXPECT_EQ(written, !c.record.empty());
  EXPECT_EQ(written ? std::string(record.data()) : std::string(), c.record);
  EXPECT_EQ(said, c.problems);
}

// A ten-value server record.
const std::string server60000 = R"("0","115200","8","0","1","0","0","1","0.0.0.0","60000")";

INSTANTIATE_TEST_SUITE_P(
    Table, SerialSetTest,
    ::testing::Values(
        SetCase{"FromNothingWithWords",
                "",
                {"mode=client", "host=gw.example.net", "port=4001", "baud=9600", "parity=even",
                 "flow=hardware", "interface=rs485", "protocol=udp", "udp_src_port=0"},
                R"("1","9600","8","1","1","1","0","1","gw.example.net","4001","0","0","0")",
                {}},
        SetCase{"KeepsWhatIsNotNamed",
                R"("1","57600","7","2","2","0","1","0","10.0.0.9","5000","1","1","7000")",
                {"port=5001"},
                R"("1","57600","7","2","2","0","1","0","10.0.0.9","5001","1","1","7000")",
                {}},
        SetCase{"BadValues",
                server60000,
                {"port=70a1", "baud=115201", "mode=3", "data=9", "speed=1", "host=a,b"},
                "",
                {"port=70a1: must be 1 to 65535",
                 "baud=115201: must be 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200 or "
                 "230400",
                 "mode=3: must be 0 (server) or 1 (client)", "data=9: must be 5 to 8",
                 "speed=1: expected name=value, the name one of mode, baud, data, parity, stop, "
                 "flow, quiet, visible, host, port, interface, protocol, udp_src_port",
                 "host=a,b: a host name or IPv4 address of at most 63 characters, without "
                 "blanks, quotes, commas or \"=\""}},
        SetCase{
            "CurrentTypoMustBeNamed",
            R"("0","115200","8","0","1","0","0","1","0.0.0.0","70a1")",
            {"baud=9600"},
            "",
            {R"(port: the current record holds "70a1", which the daemon reads as 70; name the value (port=...))"}},
        SetCase{"CurrentTypoNamedIsReplaced",
                R"("0","115200","8","0","1","0","0","1","0.0.0.0","70a1")",
                {"port=7001"},
                R"("0","115200","8","0","1","0","0","1","0.0.0.0","7001","1","1","6570")",
                {}},
        SetCase{"ClientWithoutHost",
                server60000,
                {"mode=client", "host="},
                "",
                {R"(Serial value 9 (host) "": empty; the client modes have no server to reach)"}},
        // The example file's server on any address, turned client: no server to reach.
        SetCase{"ClientOnTheAnyAddress",
                server60000,
                {"mode=client"},
                "",
                {R"(Serial value 9 (host) "0.0.0.0": no server's address; the client modes have )"
                 "no server to reach"}},
        SetCase{"RefusedRecordIsNoBase",
                R"("0","9600","8","0","1","0","0","1","0.0.0.0","60000)",
                {"port=4001"},
                "",
                {"Serial record: 19 double quotes; the daemon needs an even number, at least 20, "
                 "and refuses the record and exits with status 1",
                 "the current record is not one the daemon reads; --from-defaults builds on the "
                 "fallback's values instead"}},
        SetCase{"RefusedRecordFromDefaults",
                R"("0","9600","8","0","1","0","0","1","0.0.0.0","60000)",
                {"port=4001"},
                R"("0","115200","8","0","1","0","0","1","0.0.0.0","4001","1","1","6570")",
                {},
                true},
        SetCase{"FromDefaultsLeavesTheCurrentRecordOut",
                R"("1","57600","7","2","2","0","1","0","10.0.0.9","5000","1","1","7000")",
                {"baud=9600"},
                R"("0","9600","8","0","1","0","0","1","0.0.0.0","60000","1","1","6570")",
                {},
                true}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
