/*
 * Tests the engine's pure decision functions with tables of inputs and expected results. The
 * functions cover: choosing the engine mode from mode and protocol, the idle timeout, the wait
 * until an uptime deadline, loss-spell reporting, filtering UDP senders, and recognising an unset
 * TCP client host.
 */
#include "engine_rules.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace {

TEST(EngineMode, FollowsModeAndProtocol) {
  struct Row {
    uint8_t mode;
    uint8_t protocol;
    EngineMode expected;
  };
  // Mode 0 is a server and mode 1 a client, and any other mode gives none; only protocol 1 selects
  // TCP.
  const Row rows[] = {
      {0, 1, EngineMode::tcp_server}, {0, 0, EngineMode::udp_server},
      {0, 2, EngineMode::udp_server},  // any protocol but 1 runs UDP
      {1, 1, EngineMode::tcp_client}, {1, 0, EngineMode::udp_client},
      {1, 7, EngineMode::udp_client}, {2, 1, EngineMode::none},
      {255, 0, EngineMode::none},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(engine_mode(row.mode, row.protocol), row.expected)
        << "mode " << int{row.mode} << " protocol " << int{row.protocol};
  }
}

TEST(IdleCheck, ClosesAtTheTimeoutNotBefore) {
  struct Row {
    long now;
    long rxtime;
    uint16_t timeout;
    bool expired;
    long elapsed;
  };
  // Elapsed is now minus rxtime and may be negative; expiry needs elapsed at least the timeout, so
  // 1300 - 1000 = 300 with a timeout of 300 expires, and a zero timeout expires at once.
  const Row rows[] = {
      {1000, 1000, 300, false, 0},   {1299, 1000, 300, false, 299},
      {1300, 1000, 300, true, 300},  {1301, 1000, 300, true, 301},
      {5000, 1000, 300, true, 4000}, {999, 1000, 300, false, -1},  // clock behind: kept
      {1000, 1000, 0, true, 0},
  };
  for (const Row& row : rows) {
    const IdleVerdict verdict = idle_check(row.now, row.rxtime, row.timeout);
    EXPECT_EQ(verdict.expired, row.expired) << row.now << " - " << row.rxtime;
    EXPECT_EQ(verdict.elapsed, row.elapsed) << row.now << " - " << row.rxtime;
  }
}

TEST(UptimeDeadline, WakesInTheFirstMillisecondOfTheDeadlineSecond) {
  struct Row {
    long deadline;
    int64_t boot_ms;
    int64_t wait_ms;
  };
  // Expected waits follow deadline * 1000 - 999 - boot_ms, floored at 0: 300000 - 999 - 298999 =
  // 2.
  const Row rows[] = {
      {300, 0, 299001},                             // uptime shows 300 from 299.001 s on
      {300, 298999, 2},          {300, 299000, 1},  // 299.000 still shows 299
      {300, 299001, 0},          {300, 400000, 0},  // past: at once
      {10300, 10000000, 299001},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ms_until_uptime(row.deadline, row.boot_ms), row.wait_ms) << row.boot_ms;
  }
}

// Builds an IPv4 address with the port in network byte order, matching what a socket call reports
// for a sender.
sockaddr_in address(const char* dotted, uint16_t port) {
  sockaddr_in result{};
  result.sin_family = AF_INET;
  inet_pton(AF_INET, dotted, &result.sin_addr);
  result.sin_port = htons(port);
  return result;
}

// A spell of losses is reported at its first loss and ends, with its total,
// at the first success; a success outside a spell totals nothing.
TEST(LossSpell, ReportsTheFirstLossAndTotalsTheSpell) {
  struct Step {
    const char* name;
    int64_t lost;  // bytes lost, or -1 for a success
    bool reported;
    uint64_t total;  // a success: the spell's total
  };
  // The losses 70, 30 and 1 form one spell, and only the first is reported. The ending success
  // returns 101, and the next success returns 0 because no spell is open.
  const Step steps[] = {
      {"a success first", -1, false, 0},   {"the first loss", 70, true, 0},
      {"more in the spell", 30, false, 0}, {"and more", 1, false, 0},
      {"the spell ends", -1, false, 101},  {"a success after it", -1, false, 0},
      {"a new spell", 5, true, 0},         {"it ends", -1, false, 5},
  };
  LossSpell spell;
  for (const Step& step : steps) {
    if (step.lost >= 0) {
      EXPECT_EQ(spell.lost(static_cast<uint64_t>(step.lost)), step.reported) << step.name;
    } else {
      EXPECT_EQ(spell.ended(), step.total) << step.name;
    }
  }
}

TEST(UdpClientFilter, TakesDatagramsFromTheServerOnly) {
  const sockaddr_in server = address("127.0.0.1", 6000);
  struct Row {
    const char* sender;
    uint16_t port;
    bool accepted;
  };
  // Acceptance needs both the address and the port to equal the server's; a matching address on
  // the wrong port is rejected.
  const Row rows[] = {
      {"127.0.0.1", 6000, true}, {"127.0.0.1", 6001, false}, {"127.0.0.2", 6000, false},
      {"0.0.0.0", 6000, false},  {"127.0.0.1", 0, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(sent_by_server(address(row.sender, row.port), server), row.accepted)
        << row.sender << ":" << row.port;
  }
}

TEST(TcpClientHost, EmptyOrAnyAddressIsNeverTried) {
  struct Row {
    const char* host;
    bool unset;
  };
  const Row rows[] = {
      {"", true},           {"0.0.0.0", true},  {"0.0.0.0:80", true},
      {"127.0.0.1", false}, {"0.0.0.1", false}, {"example", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(host_is_unset(row.host), row.unset) << '"' << row.host << '"';
  }
}

}  // namespace
