// The 13 values of the "Serial" record, as a person sets them: their names,
// the values the daemon acts on, and how wide the field that keeps each is.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "serial_record.h"

namespace gatesettings {

enum class FieldKind { number, baud, host };

struct SerialField {
  int index;              // 1 to 13, the value's place in the record
  std::string_view name;  // in messages: "Serial value 10 (port)"
  std::string_view key;   // in "gateconf set serial key=value"
  FieldKind kind;
  int64_t kept_max;  // the largest value the field keeps (its width)
  int32_t min;       // the values that mean something
  int32_t max;
  std::string_view range;      // those values in words
  std::string_view otherwise;  // what the daemon does with another value, or ""
};

inline constexpr std::size_t serial_field_count = 13;

extern const std::array<SerialField, serial_field_count> serial_fields;

// The value of a field as the daemon keeps it, from a parsed record (the
// baud rate as the record gives it; the host has none).
[[nodiscard]] int64_t kept_value(const SerialSettings& settings, int index);

}  // namespace gatesettings
