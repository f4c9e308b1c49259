#include "wan_period.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net_test_support.h"

namespace {

// Scripted lookups and address checks; records what each period did:
// 'L' a lookup, 'C' a check.
class ScriptedProbe final : public WanProbe {
 public:
  std::vector<int> lookups;        // results of successive lookups (last repeats)
  std::vector<std::string> names;  // names they find ("" none; last repeats)
  std::string checks;              // successive has_ip results: '1', '0', 'x' (255)
  int periods_to_run = 0;
  std::string actions;
  std::vector<std::string> checked_names;

  int lookup(char* name, int size) override {
    const size_t i = lookup_count_++;
    const std::string& found = names.empty() ? std::string() : names[std::min(i, names.size() - 1)];
    if (!found.empty() && static_cast<int>(found.size()) < size) {
      std::memcpy(name, found.c_str(), found.size() + 1);
    }
    if (i > 0) {
      actions += 'L';
    }
    return lookups.empty() ? 0 : lookups[std::min(i, lookups.size() - 1)];
  }
  uint8_t has_ip(const char* name) override {
    actions += 'C';
    checked_names.emplace_back(name);
    const char c = check_count_ < checks.size() ? checks[check_count_] : checks.back();
    ++check_count_;
    return c == '1' ? 1 : c == '0' ? 0 : 255;
  }
  void wait_period() override { ++waits; }
  bool keep_going() override { return waits < periods_to_run; }
  int waits = 0;

 private:
  size_t lookup_count_ = 0;
  size_t check_count_ = 0;
};

class WanMonitorTest : public NetGlobalsTest {};

TEST_F(WanMonitorTest, SixthPeriodWithoutAddressForcesALookup) {
  struct Row {
    const char* name;
    std::string checks;  // has_ip results of the periods that check
    int periods;
    std::string actions;  // what the periods did
  };
  const Row rows[] = {
      // 0.0.0.0 from the start: six checks, a lookup, then checks again.
      {"never an address", "0", 8, "CCCCCCLC"},
      // Five without, any number with, one more without: the next period looks up.
      {"not in a row", "00000111100", 12, "CCCCCCCCCCLC"},
      {"address present", "1", 10, "CCCCCCCCCC"},
      // An address that cannot be read counts as none.
      {"unreadable", "x0x0x0x0x0x0x", 14, "CCCCCCLCCCCCCL"},
      {"unreadable, then present", "xxxxx1", 8, "CCCCCCCC"},
  };
  for (const Row& row : rows) {
    ScriptedProbe probe;
    probe.names = {"wwan0"};
    probe.checks = row.checks;
    probe.periods_to_run = row.periods;
    StderrCapture log;
    WanMonitor monitor{probe};
    monitor.run();
    EXPECT_EQ(probe.actions, row.actions) << row.name;
    EXPECT_EQ(probe.waits, row.periods) << row.name;
    // Each check that found no address said so in one line.
    size_t expected_zeros = 0;
    for (size_t i = 0; i < probe.checked_names.size(); ++i) {
      expected_zeros += (i < row.checks.size() ? row.checks[i] : row.checks.back()) != '1' ? 1 : 0;
    }
    const size_t zeros = log.count("WAN Interface is wwan0 but it doesn't has IP");
    EXPECT_EQ(zeros, expected_zeros) << row.name;
  }
}

TEST_F(WanMonitorTest, WanUpFollowsEveryCheck) {
  ScriptedProbe probe;
  probe.names = {"eth0"};
  probe.checks = "1x0";
  WanMonitor monitor{probe};
  StderrCapture log;
  monitor.start();
  EXPECT_EQ(check_wan_run.load(), 1);
  const uint8_t expected[] = {1, 255, 0};
  for (const uint8_t value : expected) {
    monitor.period();
    EXPECT_EQ(port_info.wan_up.load(), value);
  }
  // Two of those found no address: four more such periods force a lookup.
  for (int i = 0; i < 4; ++i) {
    monitor.period();
  }
  EXPECT_EQ(probe.actions, "CCCCCCC");
  monitor.period();
  EXPECT_EQ(probe.actions, "CCCCCCCL");
}

// The modem file is not there at start: no name, so nothing to check. Those
// periods count like 0.0.0.0, and the sixth forces the lookup that finds it.
TEST_F(WanMonitorTest, NoNameAtAllLeadsToANewLookup) {
  ScriptedProbe probe;
  probe.names = {"", "wwan0"};
  probe.checks = "1";
  probe.periods_to_run = 8;
  StderrCapture log;
  WanMonitor monitor{probe};
  monitor.run();
  EXPECT_EQ(probe.actions, "LC");
  EXPECT_EQ(log.count("WAN Interface is  but it doesn't has IP"), 6U);
  EXPECT_EQ(probe.checked_names, (std::vector<std::string>{"wwan0"}));
  EXPECT_EQ(port_info.wan_up.load(), 1);
}

TEST_F(WanMonitorTest, FailedLookupIsRepeatedEveryPeriodWithItsLines) {
  ScriptedProbe probe;
  probe.lookups = {-1, -1, -1, 1};
  probe.names = {"", "", "", "eth0"};
  probe.checks = "1";
  probe.periods_to_run = 5;
  StderrCapture log;
  WanMonitor monitor{probe};
  monitor.run();
  EXPECT_EQ(probe.actions, "LLLCC");
  EXPECT_EQ(log.count("Couldn't get WAN interface"), 3U);
  EXPECT_EQ(log.count("nret[-1] pintfwan "), 2U);
  EXPECT_EQ(log.count("nret[1] pintfwan eth0"), 1U);
  EXPECT_EQ(probe.checked_names, (std::vector<std::string>{"eth0", "eth0"}));
}

TEST_F(WanMonitorTest, ForcedLookupKeepsTheOldNameWhenItFindsNone) {
  ScriptedProbe probe;
  probe.names = {"wwan0", ""};
  probe.checks = "0";
  probe.periods_to_run = 8;
  StderrCapture log;
  WanMonitor monitor{probe};
  monitor.run();
  EXPECT_EQ(probe.actions, "CCCCCCLC");
  EXPECT_EQ(probe.checked_names.back(), "wwan0");
}

TEST_F(WanMonitorTest, StopsAtTheTopOfAPeriod) {
  ScriptedProbe probe;
  probe.checks = "1";
  probe.periods_to_run = 0;
  WanMonitor monitor{probe};
  monitor.run();
  EXPECT_EQ(probe.waits, 0);
  EXPECT_EQ(probe.actions, "");
}

}  // namespace
