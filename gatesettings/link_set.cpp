/*
 * Turns name=value words into [Link] key updates and stores them with one ini_putkeys call.
 * compose_link checks every word and collects all refusals instead of stopping at the first.
 * Accepted values are stored as link_value_text renders them. write_link_change copies the names
 * into terminated buffers and passes parallel key and value arrays.
 */
#include "link_set.h"

#include <cerrno>

#include "ini_file.h"
#include "link_check.h"
#include "text_part.h"

namespace gatesettings {

bool compose_link(std::span<const char* const> words, LinkChange& change, Findings& problems) {
  change = LinkChange{};
  // Success depends on whether problems grew, so findings left by earlier callers do not make this
  // call fail.
  const std::size_t before = problems.count();
  for (const char* word : words) {
    const std::string_view text{word};
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
      problems.add().add("link: ").quoted(text).add(" is not name=value");
      continue;
    }
    const std::string_view name = basics::text_part(text, 0, equals);
    const std::string_view value = basics::text_part(text, equals + 1);
    const LinkKeyInfo* info = find_link_key(name);
    if (info == nullptr) {
      TextLine& line = problems.add().add("link: ").quoted(name).add(" is not a name of [Link]:");
      const char* separator = " ";
      for (const LinkKeyInfo& key : link_keys) {
        line.add("%s%.*s", separator, static_cast<int>(key.name.size()), key.name.data());
        separator = ", ";
      }
      continue;
    }
    LinkSettings settings;
    // The value is parsed into a throwaway LinkSettings, and only its text form is kept.
    const LinkValueError error = set_link_value(settings, info->key, value);
    if (error != LinkValueError::ok) {
      const std::string_view reason = link_error_text(error);
      TextLine& line = problems.add();
      line.add("link: %.*s ", static_cast<int>(name.size()), name.data())
          .quoted(value)
          .add(": %.*s (", static_cast<int>(reason.size()), reason.data());
      describe_range(*info, line);
      line.add(")");
      continue;
    }
    // Stored as sergate reads it back: "auto" or the plain number.
    std::size_t slot = 0;
    // A key named twice reuses its first slot and takes the later value, so count never exceeds
    // link_keys.size().
    while (slot < change.count && change.keys[slot] != info) {
      ++slot;
    }
    if (slot == change.count) {
      ++change.count;
    }
    change.keys[slot] = info;
    change.values[slot].fill('\0');
    (void)link_value_text(settings, info->key, change.values[slot]);
  }
  return problems.count() == before;
}

LinkWriteResult write_link_change(const char* path, const LinkChange& change) {
  std::array<std::array<char, 32>, link_keys.size()> names{};
  std::array<const char*, link_keys.size()> keys{};
  std::array<const char*, link_keys.size()> values{};
  for (std::size_t i = 0; i < change.count; ++i) {
    // The zeroed buffer keeps its last byte as the terminator, so a name of more than 31
    // characters is cut.
    change.keys[i]->name.copy(names[i].data(), names[i].size() - 1);
    keys[i] = names[i].data();
    values[i] = change.values[i].data();
  }
  LinkWriteResult result;
  // errno is cleared first, so a failure that sets no errno is reported as EINVAL instead of a
  // stale value.
  errno = 0;
  result.ok =
      ini_putkeys("Link", keys.data(), values.data(), static_cast<int>(change.count), path) == 1;
  result.error = result.ok ? 0 : (errno != 0 ? errno : EINVAL);
  return result;
}

}  // namespace gatesettings
