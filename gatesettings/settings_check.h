// gateconf check: every value of the settings that the daemon would take as
// something else, or refuse, named with its text and the reason.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "serial_record.h"
#include "settings_text.h"
#include "text_line.h"

namespace gatesettings {

class Findings {
 public:
  // A new finding's line to fill; the last one is reused once all are taken.
  TextLine& add();
  [[nodiscard]] std::size_t count() const { return count_; }
  [[nodiscard]] const TextLine& operator[](std::size_t i) const { return lines_[i]; }

 private:
  std::array<TextLine, 32> lines_{};
  std::size_t count_ = 0;
};

// Where the daemon's serial settings come from.
enum class SerialSource {
  record,    // the "Serial" record, accepted
  fallback,  // no usable "Serial" section: the built-in record
  refused,   // the record is refused: the daemon exits with status 1
};

struct SerialReading {
  SerialSource source = SerialSource::fallback;
  SerialSettings settings;  // valid unless refused
};

// What the daemon makes of the settings' "Serial" section.
[[nodiscard]] SerialReading read_serial(const SettingsText& text);

// The findings about one record text (the section's body).
void check_record(std::string_view record, Findings& out);

// The findings about all the settings the daemon reads.
void check_settings(const SettingsText& text, Findings& out);

// Whether the text is a plain decimal number: digits only, at least one.
[[nodiscard]] bool plain_number(std::string_view text);

}  // namespace gatesettings
