#include "warden_tick.h"

namespace pinwarden {

namespace {

void log(TickActions& actions, const char* line) {
  if (actions.log_count < actions.log_lines.size()) {
    actions.log_lines[actions.log_count++] = line;
  }
}

void run(TickActions& actions, Command command) {
  if (actions.command_count < actions.commands.size()) {
    actions.commands[actions.command_count++] = command;
  }
}

// The decision taken when the button is released after `samples` pressed
// samples: 1-4 reboot, 10-19 factory reset, anything else is ignored.
void decide_release(TickActions& actions, int32_t samples) {
  log(actions, log_released);
  if (samples >= 1 && samples <= 4) {
    log(actions, log_restart);
    run(actions, Command::reboot);
    actions.leave_loop = true;
  } else if (samples >= 10 && samples <= 19) {
    log(actions, log_factory_reset);
    run(actions, Command::remove_settings);
    run(actions, Command::reboot);
    actions.leave_loop = true;
  } else {
    log(actions, log_ignore);
  }
}

// While the button is held the LED toggles every tick, as feedback that the
// hold is being counted; the write's result does not matter here.
void hold_blink(LoopState& state, WardenLines& lines) {
  const int level = lines.led_level() == 0 ? 1 : 0;
  lines.write_led(level);
  state.led_level = level;
}

void led_step(LoopState& state, SignalStatus status, WardenLines& lines, TickActions& actions) {
  const int32_t wanted = state.led_phase <= led_on_ticks(status) ? 1 : 0;
  // Write only on a change; a failed write leaves led_level as it was, so the
  // next tick tries again.
  if (wanted != state.led_level && lines.write_led(wanted) != -1) {
    state.led_level = wanted;
  }
  if (state.led_phase >= led_period_ticks) {
    state.led_phase = 0;
  }
  if (state.tick_count >= reread_period_ticks) {
    state.tick_count = 0;
    actions.reread_status = true;
  }
}

}  // namespace

TickActions run_tick(LoopState& state, SignalStatus status, WardenLines& lines) {
  TickActions actions;
  if (state.tick_count % button_sample_ticks == 1) {
    if (lines.button_level() == 0) {
      ++state.hold_count;
    } else {
      if (state.hold_count > 0) {
        decide_release(actions, state.hold_count);
        if (actions.leave_loop) {
          return actions;
        }
      }
      state.hold_count = 0;
    }
  }
  if (state.hold_count > 0) {
    hold_blink(state, lines);
  } else {
    led_step(state, status, lines, actions);
  }
  ++state.led_phase;
  ++state.tick_count;
  return actions;
}

}  // namespace pinwarden
