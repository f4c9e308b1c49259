// gateconf set serial: a whole "Serial" record composed from named values,
// refused when the daemon would read any of it as something else.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "serial_record.h"
#include "settings_check.h"

namespace gatesettings {

// A record of 13 values always fits the 511 characters the store hands over.
using RecordText = std::array<char, 512>;

// Composes the record from "name=value" words (serial_fields.h names the
// keys). Values not named come from `current`, the record the file holds
// (empty when it has none: the fallback's values are used), as the daemon
// reads it; a value that the daemon reads as something other than its text
// must be named. A current record the daemon refuses is no base to build on:
// refused, with the reasons, unless `from_defaults` asks for the fallback's
// values instead of the current record's. Returns true with the record in
// `record`, or false with the reasons in `problems`.
bool compose_serial(std::span<const char* const> words, std::string_view current,
                    bool from_defaults, RecordText& record, Findings& problems);

}  // namespace gatesettings
