/*
 * Reads and checks the [Link] section as sergate would, using the raw values already split out of
 * the settings text. read_link passes each found value to read_link_settings and drops its errors,
 * so refused values keep their defaults. check_link instead reports each refused value with its
 * range and the default kept, then scans the section body for keys that link_keys does not hold.
 */
#include "link_check.h"
#include "settings_text.h"
#include "text_part.h"

#include <cstddef>

namespace gatesettings {

namespace {

// The default's text, as the section would hold it.
void default_text(const LinkKeyInfo& info, TextLine& line) {
  // Only the length characters written are printed, so the buffer need not be terminated.
  std::array<char, 16> text{};
  const std::size_t length = link_value_text(LinkSettings{}, info.key, text);
  line.add("%.*s", static_cast<int>(length), text.data());
}

}  // namespace

void describe_range(const LinkKeyInfo& info, TextLine& line) {
  // A high of 1 marks an on/off key, shown as "0 or 1" instead of a range.
  if (info.high == 1) {
    line.add("0 or 1");
  } else {
    line.add("%u to %u", static_cast<unsigned>(info.low), static_cast<unsigned>(info.high));
  }
  if (info.key == LinkKey::packet_end) {
    line.add(", or auto");
  }
}

LinkSettings read_link(const SettingsText& text) {
  return read_link_settings(
      [&text](std::string_view name, std::string_view& value) {
        const LinkKeyInfo* info = find_link_key(name);
        if (info == nullptr) {
          return false;
        }
        // text.link follows the order of link_keys, so the key's offset in that table is its slot.
        const auto index = static_cast<std::size_t>(info - link_keys.data());
        if (!text.link[index].found) {
          return false;
        }
        value = text.link[index].view();
        return true;
      },
      [](const LinkKeyInfo&, std::string_view, LinkValueError) {});
}

void check_link(const SettingsText& text, Findings& out) {
  for (std::size_t i = 0; i < link_keys.size(); ++i) {
    if (!text.link[i].found) {
      continue;
    }
    const LinkKeyInfo& info = link_keys[i];
    // A fresh LinkSettings for each key, so one value's check never depends on another.
    LinkSettings scratch;
    const LinkValueError error = set_link_value(scratch, info.key, text.link[i].view());
    if (error == LinkValueError::ok) {
      continue;
    }
    const std::string_view reason = link_error_text(error);
    TextLine& line = out.add();
    line.add("[Link] %.*s ", static_cast<int>(info.name.size()), info.name.data())
        .quoted(text.link[i].view())
        .add(": %.*s (", static_cast<int>(reason.size()), reason.data());
    describe_range(info, line);
    line.add("); sergate keeps the default ");
    default_text(info, line);
  }
  std::string_view body = text.link_body.found ? text.link_body.view() : std::string_view{};
  while (!body.empty()) {
    const std::size_t end = body.find('\n');
    const std::string_view key = line_key(basics::text_part(body, 0, end));
    // Drops the line and its newline. A last line without a newline empties body and ends the
    // loop.
    body.remove_prefix(end == std::string_view::npos ? body.size() : end + 1);
    if (!key.empty() && find_link_key(key) == nullptr) {
      out.add().add("[Link] ").quoted(key).add(
          ": not a key sergate reads; it is ignored (keys are lower case, "
          "e.g. packet_end_ms)");
    }
  }
}

}  // namespace gatesettings
