// The signal LED's duty: how many ticks of each 10-tick cycle the LED is lit,
// chosen from the SIM state, the network registration and the signal quality
// that the modem daemon keeps in the status record.
#pragma once

#include <cstdint>

namespace pinwarden {

// Ticks of one LED cycle (a tick is about 200 ms, so a cycle is about 2 s).
inline constexpr uint32_t led_period_ticks = 10;

// The three status-record bytes that decide the LED pattern.
struct SignalStatus {
  uint8_t signal_quality = 0;  // CSQ value: 0..31 measured, 99 unknown
  uint8_t sim_state = 0;       // 1: no SIM inserted
  uint8_t registration = 0;    // CREG status: 1 home, 5 roaming, 0/2/3/4 not registered
};

// The lit fraction of the cycle in whole tenths (1, 3, 4, 6, 8 or 9).
uint32_t led_duty_tenths(SignalStatus status);

// Lit ticks per cycle: period x duty, in integers so no rounding loss can make
// it one tick short.
inline uint32_t led_on_ticks(SignalStatus status) {
  return led_period_ticks * led_duty_tenths(status) / 10;
}

}  // namespace pinwarden
