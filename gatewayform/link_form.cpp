/*
 * Serves the [Link] part of the page. write_link_json builds one SectionField per link_keys entry
 * (the value in force, the default, the range, and whether the stored text parses) and adds
 * check_link's findings. compose_link_from_form gathers the form's words, composes them with
 * compose_link, and keeps only the keys whose value would change the file.
 */
#include "link_form.h"

#include <array>
#include <cstddef>

#include "link_check.h"
#include "section_json.h"

namespace gatewayform {
namespace {

// info must be an element of link_keys; its offset there is also its index into settings.link.
std::size_t key_index(const LinkKeyInfo& info) {
  return static_cast<std::size_t>(&info - link_keys.data());
}

// Whether storing `value` for the key changes what the file says.
bool changes_file(const gatesettings::SettingsText& settings, const LinkKeyInfo& info,
                  std::string_view value) {
  const auto& stored = settings.link[key_index(info)];
  if (stored.found) {
    return stored.view() != value;
  }
  std::array<char, 16> default_text{};
  // The default text comes from a LinkSettings built with its defaults and is formatted as the
  // file would hold it.
  const std::size_t length = link_value_text(LinkSettings{}, info.key, default_text);
  return std::string_view{default_text.data(), length} != value;
}

}  // namespace

void write_link_json(CgiOutput& out, const gatesettings::SettingsText& settings) {
  const LinkSettings in_force = gatesettings::read_link(settings);
  std::array<SectionField, link_keys.size()> fields{};
  for (const LinkKeyInfo& info : link_keys) {
    SectionField& field = fields[key_index(info)];
    field.key = info.name;
    field.meaning = info.meaning;
    field.is_switch = info.high == 1;
    gatesettings::describe_range(info, field.range);
    (void)link_value_text(in_force, info.key, field.value);
    (void)link_value_text(LinkSettings{}, info.key, field.default_value);
    const auto& stored = settings.link[key_index(info)];
    // The stored text is parsed into a scratch record only to learn whether sergate would take it;
    // stored is false when the key is absent or its text is refused.
    LinkSettings scratch;
    field.stored =
        stored.found && set_link_value(scratch, info.key, stored.view()) == LinkValueError::ok;
  }
  gatesettings::Findings problems;
  gatesettings::check_link(settings, problems);
  write_section_json(out, "link", fields, problems);
}

PartOutcome compose_link_from_form(std::string_view form,
                                   const gatesettings::SettingsText& settings,
                                   gatesettings::LinkChange& change,
                                   gatesettings::Findings& problems) {
  // Cleared first, so not_sent and refused leave an empty change.
  change = gatesettings::LinkChange{};
  FormWords words;
  for (const LinkKeyInfo& info : link_keys) {
    words.take(form, info.name, problems);
  }
  if (!words.sent()) {
    return PartOutcome::not_sent;
  }
  gatesettings::LinkChange asked;
  // compose_link runs even when a field was unusable, so its own problems are listed too; the part
  // is refused either way.
  if (!gatesettings::compose_link(words.words(), asked, problems) || !words.usable()) {
    return PartOutcome::refused;
  }
  for (std::size_t i = 0; i < asked.count; ++i) {
    if (changes_file(settings, *asked.keys[i], asked.values[i].data())) {
      change.keys[change.count] = asked.keys[i];
      change.values[change.count] = asked.values[i];
      ++change.count;
    }
  }
  return PartOutcome::composed;
}

}  // namespace gatewayform
