// Parts of a string_view without substr(): substr's range check throws, and
// the throw links the C++ library's exception code into a program, and with
// it a 32-bit file-offset open() on the i686 target. A start past the end
// gives an empty view; a count past the end is clipped, as substr clips it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace basics {

constexpr std::string_view text_part(std::string_view text, std::size_t start,
                                     std::size_t count = std::string_view::npos) {
  start = std::min(start, text.size());
  return {text.data() + start, std::min(count, text.size() - start)};
}

}  // namespace basics
