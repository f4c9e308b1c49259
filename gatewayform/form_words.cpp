/*
 * Turns one form field into a "name=value" word. A missing field adds nothing; a value that cannot
 * be read, or a field past capacity, adds a problem and marks the table unusable. A field that is
 * found is formatted into lines_, and texts_ points at that line for words().
 */
#include "form_words.h"

#include "form_fields.h"

namespace gatewayform {

void FormWords::take(std::string_view form, std::string_view name,
                     gatesettings::Findings& problems) {
  std::array<char, 128> value{};
  switch (form_field(form, name, value)) {
    case FieldRead::missing:
      return;
    case FieldRead::unusable:
      problems.add().add("%.*s: not a value the gateway reads", static_cast<int>(name.size()),
                         name.data());
      usable_ = false;
      return;
    case FieldRead::found:
      break;
  }
  if (count_ == capacity) {
    usable_ = false;  // a table longer than the capacity: a fault of ours, refused
    problems.add().add("%.*s: too many fields in one part of the form",
                       static_cast<int>(name.size()), name.data());
    return;
  }
  lines_[count_].add("%.*s=%s", static_cast<int>(name.size()), name.data(), value.data());
  texts_[count_] = lines_[count_].c_str();
  ++count_;
}

}  // namespace gatewayform
