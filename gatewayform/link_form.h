// The [Link] part of the Serial page: the link timings in force, shown beside
// the Serial record, and the keys a submitted form changes, composed by
// `gateconf set link`'s own code, so the page takes what it takes and refuses
// what it refuses, with the same ranges and reasons.
#pragma once

#include <string_view>

#include "cgi_output.h"
#include "form_words.h"
#include "link_set.h"
#include "settings_check.h"
#include "settings_text.h"

namespace gatewayform {

using webform::CgiOutput;

// `,"link":{...}` (section_json.h): every key with the value sergate runs
// with (its default when the file lacks the section or the key, or holds a
// value sergate refuses), and `gateconf check`'s findings about the section.
void write_link_json(CgiOutput& out, const gatesettings::SettingsText& settings);

// The keys to store from the form's [Link] fields. Only a key whose value
// would change the file is kept: one the file holds with another text, or
// one it lacks set to anything but its default. A page sending back the
// values it was shown writes nothing, and a file without [Link] gets no
// section for default values. not_sent when the form has no [Link] field.
PartOutcome compose_link_from_form(std::string_view form,
                                   const gatesettings::SettingsText& settings,
                                   gatesettings::LinkChange& change,
                                   gatesettings::Findings& problems);

}  // namespace gatewayform
