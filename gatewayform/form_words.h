// The fields of a submitted form that name the settings of one part of the
// Serial page, as the "name=value" words the settings tool takes on its
// command line: the page and `gateconf set` then go through one composer.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "settings_check.h"
#include "text_line.h"

namespace gatewayform {

class FormWords {
 public:
  // The most fields one part of the page has.
  static constexpr std::size_t capacity = 16;

  // Adds the word for `name` when the form sends that field. A value that
  // cannot be a setting (a zero byte, too long) is a problem instead.
  void take(std::string_view form, std::string_view name, gatesettings::Findings& problems);

  [[nodiscard]] std::span<const char* const> words() const { return {texts_.data(), count_}; }
  // Whether the form sends any field of the part, usable or not.
  [[nodiscard]] bool sent() const { return count_ > 0 || !usable_; }
  [[nodiscard]] bool usable() const { return usable_; }

 private:
  std::array<gatesettings::TextLine, capacity> lines_{};
  std::array<const char*, capacity> texts_{};
  std::size_t count_ = 0;
  bool usable_ = true;
};

// What became of one part of the page in a submitted form.
enum class PartOutcome {
  not_sent,  // the form has no field of it: the file's part stays as it is
  composed,  // taken: the change to store
  refused,   // the problems say why; nothing may be stored
};

}  // namespace gatewayform
