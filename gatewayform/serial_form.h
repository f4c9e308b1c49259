// The Serial settings page's side of the "Serial" record: the stored values
// as the page shows them, and a submitted form turned into a new record by
// gateconf's own code, so the page takes exactly what `gateconf set` takes,
// refuses what `gateconf check` refuses, with the same reasons.
#pragma once

#include <string_view>

#include "cgi_output.h"
#include "form_words.h"
#include "serial_set.h"
#include "settings_check.h"
#include "settings_text.h"

namespace gatewayform {

using webform::CgiOutput;

// The reply to GET ?serial: the CGI header (JSON, not to be cached) and
// {"source":"record","mode":"0","baud":"115200",...,"host":"...","port":"..."},
// every value under its `gateconf set` name as the daemon reads it. "source"
// says where the daemon's settings come from: "record", "fallback" (no
// [Serial] section: the built-in values are shown) or "refused" (a record
// the daemon refuses: no values, "problems" lists why). A settings file that
// exists but cannot be read gets status 500 and {"source":"unreadable",...}.
// After the record come the page's other parts, each as its own object
// (section_json.h): "link", the [Link] values in force.
void write_serial_json(CgiOutput& out, const gatesettings::SettingsText& settings);

// The record the form asks for, composed as `gateconf set serial` composes it
// from the form's fields that name a Serial value (fields not sent keep their
// stored values). not_sent when the form names no Serial value; refused with
// the reasons in `problems`.
PartOutcome compose_from_form(std::string_view form, const gatesettings::SettingsText& settings,
                              gatesettings::RecordText& record, gatesettings::Findings& problems);

}  // namespace gatewayform
