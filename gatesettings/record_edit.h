// The settings file's text with its "Serial" record replaced: every other
// line stays byte for byte, comments and blank lines inside [Serial] too.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace gatesettings {

enum class EditOutcome {
  done,
  serial_twice,  // [Serial] appears more than once: which one is meant is unclear
  too_large,     // the result does not fit `out`
};

struct Edit {
  EditOutcome outcome = EditOutcome::done;
  std::size_t size = 0;  // bytes of the new text in `out`
};

// The new text of `file` into `out`. The first record line of [Serial] (a
// line that is neither blank, a comment nor a header) becomes `record`,
// keeping its line ending; further record lines of the section go, as the
// daemon would read them as part of the one record. A section without a
// record line gets it right after its header; a file without [Serial] gets
// the section at its end.
[[nodiscard]] Edit replace_serial_record(std::string_view file, std::string_view record,
                                         std::span<char> out);

}  // namespace gatesettings
