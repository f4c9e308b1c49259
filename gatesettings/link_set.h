// gateconf set link and the Serial page: "[Link]" keys from named values,
// each checked as sergate reads it, written as one update of the file.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "link_settings.h"
#include "settings_check.h"

namespace gatesettings {

// The keys and values to store, in the order named; a key named twice keeps
// its last value.
struct LinkChange {
  std::size_t count = 0;
  std::array<const LinkKeyInfo*, link_keys.size()> keys{};
  std::array<std::array<char, 16>, link_keys.size()> values{};
};

// Reads "name=value" words (names of link_keys). True with the change, or
// false with a finding per word refused: an unknown name, a word without "=",
// or a value sergate would refuse (with its range).
bool compose_link(std::span<const char* const> words, LinkChange& change, Findings& problems);

struct LinkWriteResult {
  bool ok = false;
  int error = 0;  // errno when the write failed
};

// Stores the change in the file's "[Link]" section (made when missing), all
// keys or none, under the settings file's lock.
[[nodiscard]] LinkWriteResult write_link_change(const char* path, const LinkChange& change);

}  // namespace gatesettings
