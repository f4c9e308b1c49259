// One 200 ms tick of the button and LED supervisor, as a plain function of the
// loop state, the status record's three bytes and the GPIO lines. It returns
// what the daemon has to do next (log lines, shell commands, leave the loop,
// re-read the status record), so whole runs of hundreds of ticks can be
// checked without waiting.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "led_duty.h"

namespace pinwarden {

// The button is sampled on every 5th tick (about once a second).
inline constexpr int32_t button_sample_ticks = 5;
// The status record is re-read every 300 ticks (about once a minute).
inline constexpr int32_t reread_period_ticks = 300;

// System log texts of the button decisions.
inline constexpr const char* log_released = "Released reset button now";
inline constexpr const char* log_restart = "Do need restart";
inline constexpr const char* log_factory_reset = "Do need factory reset";
inline constexpr const char* log_ignore = "ignore";

struct LoopState {
  uint32_t led_phase = 0;  // position in the LED cycle
  int32_t tick_count = 0;  // ticks since start or the last re-read
  int32_t hold_count = 0;  // consecutive samples that read pressed
  int32_t led_level = 0;   // level last written to the LED line
};

// The two GPIO lines the tick uses. The daemon maps them onto the platform's
// getgpio/setgpio; tests script them.
class WardenLines {
 public:
  // Line 1: 0 while the reset button is pressed.
  virtual int button_level() = 0;
  // Line 9 read back: the level driven on the LED.
  virtual int led_level() = 0;
  // Drives line 9; -1 when the write failed.
  virtual int write_led(int level) = 0;

 protected:
  ~WardenLines() = default;
};

enum class Command : uint8_t {
  remove_settings,  // delete the settings file (factory reset)
  reboot,
};

struct TickActions {
  std::array<const char*, 2> log_lines{};
  std::size_t log_count = 0;
  std::array<Command, 2> commands{};
  std::size_t command_count = 0;
  bool leave_loop = false;     // a reboot or factory reset was decided
  bool reread_status = false;  // read the status record again after this tick

  [[nodiscard]] std::span<const char* const> logs() const { return {log_lines.data(), log_count}; }
  [[nodiscard]] std::span<const Command> to_run() const { return {commands.data(), command_count}; }
};

// Runs one tick after its 200 ms wait: the button sample (on sample ticks), then
// either the hold blink or the LED step, then advances the counters.
TickActions run_tick(LoopState& state, SignalStatus status, WardenLines& lines);

}  // namespace pinwarden
