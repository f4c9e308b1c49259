/*
 * Turns a submitted form into one PageChange: the Serial part and the [Link] part are composed in
 * turn. A refusal in either part clears the record and fails the save. The accepted [Link] values
 * become entries whose key names and values point into the change's own storage.
 */
#include "page_save.h"

#include "link_form.h"
#include "serial_form.h"

namespace gatewayform {

bool compose_page(std::string_view form, const gatesettings::SettingsText& settings,
                  PageChange& change, gatesettings::Findings& problems) {
  // Reset first, so that a refused or empty form leaves changes_nothing() true, since key_count_
  // is only set on success.
  change.record_.fill('\0');
  change.key_count_ = 0;
  // Every part is composed, so that one refusal does not hide another's.
  const PartOutcome serial = compose_from_form(form, settings, change.record_, problems);
  const PartOutcome link = compose_link_from_form(form, settings, change.link_, problems);
  if (serial == PartOutcome::refused || link == PartOutcome::refused) {
    change.record_.fill('\0');
    return false;
  }
  if (serial == PartOutcome::not_sent && link == PartOutcome::not_sent) {
    problems.add().add("the form holds no setting of the Serial page");
    return false;
  }
  for (std::size_t i = 0; i < change.link_.count; ++i) {
    change.entries_[i] =
        ini::Entry{link_section, change.link_.keys[i]->name, change.link_.values[i].data()};
  }
  change.key_count_ = change.link_.count;
  return true;
}

}  // namespace gatewayform
