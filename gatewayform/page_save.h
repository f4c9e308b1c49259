// A Save of the Serial page: what a submitted form asks to store, each part
// composed by the settings tool's own code, and written as one update of the
// settings file. A part the form does not send (an old page cached before
// that part existed, a script that sets only the port) stays in the file as
// it is.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "form_words.h"
#include "ini_writer.h"
#include "link_set.h"
#include "serial_set.h"
#include "settings_check.h"
#include "settings_text.h"

namespace gatewayform {

class PageChange {
 public:
  PageChange() = default;
  // The entries point into the change itself.
  PageChange(const PageChange&) = delete;
  PageChange& operator=(const PageChange&) = delete;

  // The new Serial record; empty when the form sends no Serial value (the
  // stored record stays as it is).
  [[nodiscard]] std::string_view record() const { return record_.data(); }
  // The [Link] keys to store (only those whose value changes the file).
  [[nodiscard]] std::span<const ini::Entry> keys() const { return {entries_.data(), key_count_}; }
  [[nodiscard]] bool changes_nothing() const { return record().empty() && key_count_ == 0; }

 private:
  friend bool compose_page(std::string_view, const gatesettings::SettingsText&, PageChange&,
                           gatesettings::Findings&);
  gatesettings::RecordText record_{};
  gatesettings::LinkChange link_;
  std::array<ini::Entry, link_keys.size()> entries_{};
  std::size_t key_count_ = 0;
};

// Composes every part of the form. False with the reasons in `problems` when
// any part is refused (nothing may then be written), or when the form holds
// no setting of the page at all.
bool compose_page(std::string_view form, const gatesettings::SettingsText& settings,
                  PageChange& change, gatesettings::Findings& problems);

}  // namespace gatewayform
