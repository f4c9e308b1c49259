#include "led_duty.h"

#include <algorithm>
#include <array>

namespace pinwarden {

namespace {

// One short flash per cycle: no SIM, not registered, or no usable signal.
constexpr uint32_t fallback_tenths = 1;

constexpr uint8_t sim_not_inserted = 1;

struct QualityBand {
  uint8_t lowest;
  uint8_t highest;
  // cppcheck-suppress unusedStructMember ; read through the band find_if returns
  uint32_t tenths;
};

// Signal quality bands, tried in order; anything above 31 (99 means the modem
// cannot measure the signal) falls through to the fallback.
constexpr std::array<QualityBand, 5> quality_bands{{
    {0, 3, 3},
    {4, 9, 4},
    {10, 14, 6},
    {15, 19, 8},
    {20, 31, 9},
}};

bool registered(uint8_t registration) {
  // 0 idle, 2 searching, 3 denied, 4 unknown; 1 (home), 5 (roaming) and the
  // newer codes above 5 let the signal decide.
  return registration == 1 || registration >= 5;
}

}  // namespace

uint32_t led_duty_tenths(SignalStatus status) {
  if (status.sim_state == sim_not_inserted || !registered(status.registration)) {
    return fallback_tenths;
  }
  const auto* band =
      std::find_if(quality_bands.begin(), quality_bands.end(), [&](const QualityBand& candidate) {
        return status.signal_quality >= candidate.lowest &&
               status.signal_quality <= candidate.highest;
      });
  return band != quality_bands.end() ? band->tenths : fallback_tenths;
}

}  // namespace pinwarden
