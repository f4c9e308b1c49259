#pragma once

#include <array>
#include <cstdint>

// Serial input being gathered, and the AT interpreter's work buffers.
struct LineBuffer {
  uint32_t len = 0;
  std::array<uint8_t, 4096> data{};
};
