#include "warden_tick.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace pinwarden {
namespace {

constexpr SignalStatus quality(uint8_t csq) { return SignalStatus{csq, 3, 1}; }
constexpr SignalStatus no_sim{25, 1, 1};      // one on-tick per cycle
constexpr SignalStatus strong = quality(25);  // nine on-ticks
constexpr SignalStatus good = quality(17);    // eight on-ticks

// GPIO lines 1 and 9 of a simulated device, scripted per tick.
class ScriptedLines final : public WardenLines {
 public:
  int tick = 0;
  std::function<bool(int)> pressed = [](int) { return false; };
  int line_level = 0;             // what the LED line drives
  std::set<int> failing_writes;   // attempt numbers (from 0) that return -1
  std::vector<int> button_reads;  // ticks that sampled the button
  int led_reads = 0;
  std::vector<std::pair<int, int>> writes;  // (tick, level) of every attempt

  int button_level() override {
    button_reads.push_back(tick);
    return pressed(tick) ? 0 : 1;
  }
  int led_level() override {
    ++led_reads;
    return line_level;
  }
  int write_led(int level) override {
    const bool fails = failing_writes.count(static_cast<int>(writes.size())) > 0;
    writes.emplace_back(tick, level);
    if (fails) {
      return -1;
    }
    line_level = level;
    return 0;
  }
};

struct TickRecord {
  int led = 0;  // LED line after the tick
  TickActions actions;
  LoopState state;  // loop state after the tick
};

// The daemon's loop without the waiting: each re-read moves on to the next
// status record of `records` (the last one stays).
struct SimulatedRun {
  ScriptedLines lines;
  LoopState state;
  std::vector<SignalStatus> records{good};
  std::size_t rereads = 0;
  std::vector<TickRecord> ticks;

  explicit SimulatedRun(std::vector<SignalStatus> statuses = {good})
      : records(std::move(statuses)) {}

  void go(int count) {
    for (int i = 0; i < count; ++i) {
      lines.tick = static_cast<int>(ticks.size());
      const SignalStatus status = records[std::min(rereads, records.size() - 1)];
      const TickActions actions = run_tick(state, status, lines);
      rereads += actions.reread_status ? 1 : 0;
      ticks.push_back({lines.line_level, actions, state});
      if (actions.leave_loop) {
        return;
      }
    }
  }

  // The LED line over ticks [from, to) as "1" and "0".
  std::string pattern(std::size_t from, std::size_t to) const {
    std::string text;
    for (std::size_t t = from; t < to && t < ticks.size(); ++t) {
      text += ticks[t].led != 0 ? '1' : '0';
    }
    return text;
  }

  std::vector<int> ticks_with_logs() const {
    std::vector<int> found;
    for (std::size_t t = 0; t < ticks.size(); ++t) {
      if (ticks[t].actions.log_count > 0) {
        found.push_back(static_cast<int>(t));
      }
    }
    return found;
  }

  std::vector<int> reread_ticks() const {
    std::vector<int> found;
    for (std::size_t t = 0; t < ticks.size(); ++t) {
      if (ticks[t].actions.reread_status) {
        found.push_back(static_cast<int>(t));
      }
    }
    return found;
  }
};

std::string cycle(uint32_t on_ticks) {
  return std::string(on_ticks, '1') + std::string(led_period_ticks - on_ticks, '0');
}

TEST(WardenTick, FirstCycleLasts11TicksWithOneExtraOnTick) {
  const struct {
    SignalStatus status;
    uint32_t on_ticks;
  } cases[] = {{no_sim, 1}, {quality(2), 3}, {good, 8}, {strong, 9}};
  for (const auto& c : cases) {
    SimulatedRun run({c.status});
    run.go(31);
    EXPECT_EQ(run.pattern(0, 31), "1" + cycle(c.on_ticks) + cycle(c.on_ticks) + cycle(c.on_ticks))
        << c.on_ticks << " on-ticks";
    // On at the very first tick, then one write on and one off per cycle.
    const int on = static_cast<int>(c.on_ticks);
    const std::vector<std::pair<int, int>> writes{{0, 1},       {on + 1, 0}, {11, 1},
                                                  {11 + on, 0}, {21, 1},     {21 + on, 0}};
    EXPECT_EQ(run.lines.writes, writes) << c.on_ticks << " on-ticks";
  }
}

TEST(WardenTick, ButtonIsSampledEveryFifthTickOnly) {
  SimulatedRun run;
  run.go(1000);
  std::vector<int> expected;
  for (int t = 1; t < 1000; t += button_sample_ticks) {
    expected.push_back(t);
  }
  EXPECT_EQ(run.lines.button_reads, expected);
  EXPECT_EQ(run.lines.led_reads, 0);
  EXPECT_TRUE(run.ticks_with_logs().empty());
}

// Samples are taken at ticks 1, 6, 11, ...; the press covers exactly the
// samples from tick 6 on, and the release is seen at tick 6 + 5 * samples.
TEST(WardenTick, ReleaseDecidesByTheNumberOfPressedSamples) {
  using Commands = std::vector<Command>;
  using Logs = std::vector<std::string>;
  const Logs restart{log_released, log_restart};
  const Logs reset{log_released, log_factory_reset};
  const Logs ignored{log_released, log_ignore};
  const struct {
    int samples;
    Logs logs;
    Commands commands;
  } cases[] = {
      {1, restart, {Command::reboot}},
      {4, restart, {Command::reboot}},
      {5, ignored, {}},
      {9, ignored, {}},
      {10, reset, {Command::remove_settings, Command::reboot}},
      {19, reset, {Command::remove_settings, Command::reboot}},
      {20, ignored, {}},
      {45, ignored, {}},
  };
  for (const auto& c : cases) {
    const int last_pressed_sample = 6 + button_sample_ticks * (c.samples - 1);
    const int release = last_pressed_sample + button_sample_ticks;
    SimulatedRun run;
    run.lines.pressed = [&](int tick) { return tick >= 4 && tick <= last_pressed_sample + 2; };
    run.go(release + 20);

    ASSERT_EQ(run.ticks_with_logs(), std::vector<int>{release}) << c.samples << " samples";
    const TickActions& actions = run.ticks[static_cast<std::size_t>(release)].actions;
    const auto logged = actions.logs();
    EXPECT_EQ(Logs(logged.begin(), logged.end()), c.logs) << c.samples << " samples";
    const auto commands = actions.to_run();
    EXPECT_EQ(Commands(commands.begin(), commands.end()), c.commands) << c.samples << " samples";
    const bool leaves = !c.commands.empty();
    EXPECT_EQ(actions.leave_loop, leaves) << c.samples << " samples";
    // A decision to reboot ends the loop at once; an ignored hold goes back to idle.
    EXPECT_EQ(run.ticks.size(), static_cast<std::size_t>(leaves ? release + 1 : release + 20));
    if (!leaves) {
      EXPECT_EQ(run.ticks.back().state.hold_count, 0);
    }
  }
}

TEST(WardenTick, PressBetweenTwoSamplesIsNotSeen) {
  SimulatedRun idle;
  idle.go(60);
  SimulatedRun run;
  run.lines.pressed = [](int tick) { return tick >= 7 && tick <= 10; };
  run.go(60);
  EXPECT_TRUE(run.ticks_with_logs().empty());
  EXPECT_EQ(run.pattern(0, 60), idle.pattern(0, 60));
  EXPECT_EQ(run.lines.led_reads, 0);
  for (const TickRecord& tick : run.ticks) {
    EXPECT_EQ(tick.state.hold_count, 0);
  }
}

TEST(WardenTick, LedTogglesEveryTickOfAHoldWhateverTheRecord) {
  for (const SignalStatus status : {no_sim, good, strong}) {
    SimulatedRun run({status});
    // Pressed at the samples of ticks 6 to 36 (7 samples, ignored), released at 41.
    run.lines.pressed = [](int tick) { return tick >= 5 && tick <= 38; };
    run.go(60);
    SimulatedRun idle({status});
    idle.go(6);
    EXPECT_EQ(run.pattern(0, 6), idle.pattern(0, 6));
    for (std::size_t t = 6; t <= 40; ++t) {
      EXPECT_NE(run.ticks[t].led, run.ticks[t - 1].led) << "tick " << t;
      EXPECT_EQ(run.ticks[t].state.led_level, run.ticks[t].led) << "tick " << t;
    }
    EXPECT_EQ(run.lines.led_reads, 35);  // one read-back per tick of the hold
    EXPECT_EQ(run.ticks_with_logs(), std::vector<int>{41});
  }
}

TEST(WardenTick, HoldBlinkTogglesTheLevelReadBack) {
  SimulatedRun run;
  run.lines.pressed = [](int tick) { return tick >= 5 && tick <= 8; };
  run.go(6);
  // Another writer drove the LED off behind the daemon's back: the blink
  // follows the line, not the remembered level.
  run.lines.line_level = 0;
  run.go(1);
  EXPECT_EQ(run.lines.writes.back(), std::make_pair(6, 1));
}

TEST(WardenTick, IgnoredHoldEndsWithLedOffAndReReadsWhenDue) {
  SimulatedRun run({strong});
  // Pressed at the samples of ticks 286 to 306 (5 samples: ignored), across
  // the re-read due at tick 300; released at 311.
  run.lines.pressed = [](int tick) { return tick >= 285 && tick <= 308; };
  run.go(700);
  EXPECT_EQ(run.ticks_with_logs(), std::vector<int>{311});
  EXPECT_EQ(run.reread_ticks(), (std::vector<int>{311, 611}));
  const TickRecord& release = run.ticks[311];
  EXPECT_EQ(release.led, 0);
  EXPECT_EQ(release.state.led_phase, 1U);
  EXPECT_EQ(release.state.tick_count, 1);
  // A new cycle starts at phase 1 on the next tick.
  EXPECT_EQ(run.pattern(312, 332), cycle(9) + cycle(9));
}

TEST(WardenTick, FailingLedWriteIsRetriedOnTheNextLedStep) {
  using Writes = std::vector<std::pair<int, int>>;
  const struct {
    const char* what;
    SignalStatus status;
    std::set<int> failing;
    Writes writes;
    std::string pattern;
  } cases[] = {
      {"first on-write fails once",
       good,
       {0},
       {{0, 1}, {1, 1}, {9, 0}, {11, 1}},
       "0"
       "11111111"
       "00"
       "1"},
      {"on-write fails until the wanted level is off again",
       no_sim,
       {0, 1},
       {{0, 1}, {1, 1}, {11, 1}, {12, 0}},
       "000000000001"},
      {"off-write fails until the wanted level is on again",
       good,
       {1, 2},
       {{0, 1}, {9, 0}, {10, 0}, {19, 0}},
       "11111111111"},
  };
  for (const auto& c : cases) {
    SimulatedRun run({c.status});
    run.lines.failing_writes = c.failing;
    run.go(static_cast<int>(c.pattern.size()));
    EXPECT_EQ(run.pattern(0, c.pattern.size()), c.pattern) << c.what;
    run.go(20 - static_cast<int>(c.pattern.size()));
    Writes first(run.lines.writes.begin(),
                 run.lines.writes.begin() +
                     static_cast<long>(std::min(run.lines.writes.size(), c.writes.size())));
    EXPECT_EQ(first, c.writes) << c.what;
  }
}

TEST(WardenTick, StatusIsReReadEvery300TicksAndUsedAtTheNextLedStep) {
  SimulatedRun run({strong, no_sim});
  run.go(1000);
  EXPECT_EQ(run.reread_ticks(), (std::vector<int>{300, 600, 900}));
  // Tick 300 still uses the old record; the new one rules from tick 301,
  // which is phase 1 of a cycle.
  EXPECT_EQ(run.pattern(291, 301), cycle(9));
  EXPECT_EQ(run.pattern(301, 321), cycle(1) + cycle(1));
}

}  // namespace
}  // namespace pinwarden
