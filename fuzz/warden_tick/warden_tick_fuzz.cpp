// The button and LED supervisor over any run of ticks: any status bytes, any
// button levels, LED writes that fail at any time. A run leaves the loop only
// with a reboot decided on a release, the LED is only ever driven to 0 or 1 and
// the status record is re-read on schedule.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_check.h"
#include "led_duty.h"
#include "warden_tick.h"

namespace {

class ScriptedLines final : public pinwarden::WardenLines {
 public:
  int button_level() override { return button; }
  int led_level() override { return led; }
  int write_led(int level) override {
    FUZZ_CHECK(level == 0 || level == 1);
    if (write_fails) {
      return -1;
    }
    led = level;
    return 0;
  }

  int button = 1;
  int led = 0;
  bool write_fails = false;
};

bool is_duty(uint32_t tenths) {
  return tenths == 1 || tenths == 3 || tenths == 4 || tenths == 6 || tenths == 8 || tenths == 9;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  pinwarden::LoopState state;
  ScriptedLines lines;
  pinwarden::SignalStatus status;

  while (input.remaining_bytes() > 0) {
    // One byte says what happens during the next few ticks.
    const uint8_t step = input.ConsumeIntegral<uint8_t>();
    lines.button = step & 1;
    lines.write_fails = (step & 2) != 0;
    if ((step & 4) != 0) {
      status.signal_quality = input.ConsumeIntegral<uint8_t>();
      status.sim_state = input.ConsumeIntegral<uint8_t>();
      status.registration = input.ConsumeIntegral<uint8_t>();
      FUZZ_CHECK(is_duty(pinwarden::led_duty_tenths(status)));
      FUZZ_CHECK(pinwarden::led_on_ticks(status) <= pinwarden::led_period_ticks);
    }
    const int ticks = 1 + (step >> 3);
    for (int i = 0; i < ticks; ++i) {
      const pinwarden::TickActions actions = pinwarden::run_tick(state, status, lines);
      FUZZ_CHECK(actions.log_count <= actions.log_lines.size());
      FUZZ_CHECK(actions.command_count <= actions.commands.size());
      FUZZ_CHECK(actions.leave_loop == (actions.command_count > 0));
      if (actions.leave_loop) {
        // Only a release decides, and every decision ends in a reboot.
        FUZZ_CHECK(lines.button == 1);
        FUZZ_CHECK(actions.log_count == 2);
        FUZZ_CHECK(std::strcmp(actions.logs()[0], pinwarden::log_released) == 0);
        FUZZ_CHECK(actions.to_run().back() == pinwarden::Command::reboot);
        return 0;
      }
      FUZZ_CHECK(state.hold_count >= 0);
      if (state.hold_count == 0) {
        // The LED stepped: its phase stays in the cycle, the count in the period.
        FUZZ_CHECK(state.led_phase >= 1 && state.led_phase <= pinwarden::led_period_ticks);
        FUZZ_CHECK(state.tick_count >= 1 && state.tick_count <= pinwarden::reread_period_ticks);
      }
    }
  }
  return 0;
}
