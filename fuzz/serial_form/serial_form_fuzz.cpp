// A Serial page form as anyone may post it to gatewayform: any bytes as the
// body, composed onto a fixed stored record and [Link] section. A form is
// taken only as a record the daemon reads back with no finding and exactly
// as sent, and as [Link] keys sergate reads back as sent, each one that
// changes the file and no other; a refused form always says why and changes
// nothing; a field's decoded value never outgrows its buffer.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "form_fields.h"
#include "fuzz_check.h"
#include "link_settings.h"
#include "page_save.h"
#include "serial_record.h"
#include "settings_check.h"

namespace {

constexpr std::string_view stored =
    R"("0","9600","8","0","1","0","0","1","0.0.0.0","4001","1","1","7000")";

// The stored [Link]: a value sergate takes, and one it refuses.
constexpr std::array<std::string_view, link_keys.size()> stored_link{"auto", "fast", "",
                                                                     "",     "",     ""};

gatesettings::SettingsText stored_settings() {
  gatesettings::SettingsText settings;
  settings.file_readable = true;
  settings.serial.found = true;
  stored.copy(settings.serial.text.data(), settings.serial.text.size() - 1);
  settings.serial_headers = 1;
  for (std::size_t i = 0; i < link_keys.size(); ++i) {
    settings.link[i].found = !stored_link[i].empty();
    stored_link[i].copy(settings.link[i].text.data(), settings.link[i].text.size() - 1);
  }
  return settings;
}

// The key's text as the file would hold it after storing `value`, or false
// when sergate refuses it.
bool normal_text(const LinkKeyInfo& info, std::string_view value, std::string_view& out,
                 std::array<char, 16>& buffer) {
  LinkSettings settings;
  if (set_link_value(settings, info.key, value) != LinkValueError::ok) {
    return false;
  }
  out = {buffer.data(), link_value_text(settings, info.key, buffer)};
  return true;
}

void check_link_keys(std::string_view form, const gatewayform::PageChange& change) {
  for (std::size_t i = 0; i < link_keys.size(); ++i) {
    const LinkKeyInfo& info = link_keys[i];
    std::array<char, 128> sent{};
    const bool in_form =
        gatewayform::form_field(form, info.name, sent) == gatewayform::FieldRead::found;
    std::array<char, 16> buffer{};
    std::string_view wanted;
    std::array<char, 16> default_buffer{};
    const std::string_view before =
        !stored_link[i].empty()
            ? stored_link[i]
            : std::string_view{default_buffer.data(),
                               link_value_text(LinkSettings{}, info.key, default_buffer)};
    const bool changes =
        in_form && normal_text(info, sent.data(), wanted, buffer) && wanted != before;
    std::size_t found = 0;
    for (const ini::Entry& entry : change.keys()) {
      if (entry.key == info.name) {
        ++found;
        FUZZ_CHECK(entry.section == link_section);
        FUZZ_CHECK(changes && entry.value == wanted);
      }
    }
    // Each key that changes the file is stored once; no other is.
    FUZZ_CHECK(found == (changes ? 1U : 0U));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view form{reinterpret_cast<const char*>(data), size};

  std::array<char, 8> small{};
  if (gatewayform::form_field(form, "port", small) == gatewayform::FieldRead::found) {
    FUZZ_CHECK(std::memchr(small.data(), '\0', small.size()) != nullptr);
  }

  const gatesettings::SettingsText settings = stored_settings();
  gatewayform::PageChange change;
  gatesettings::Findings problems;
  if (!gatewayform::compose_page(form, settings, change, problems)) {
    FUZZ_CHECK(problems.count() > 0);
    FUZZ_CHECK(change.changes_nothing());
    return 0;
  }
  FUZZ_CHECK(problems.count() == 0);
  check_link_keys(form, change);
  std::array<char, 128> port{};
  const bool port_sent =
      gatewayform::form_field(form, "port", port) == gatewayform::FieldRead::found;
  if (change.record().empty()) {
    FUZZ_CHECK(!port_sent);
    return 0;
  }
  gatesettings::Findings check;
  gatesettings::check_record(change.record(), check);
  FUZZ_CHECK(check.count() == 0);
  SerialSettings parsed;
  FUZZ_CHECK(parse_serial_record(change.record(), parsed) == 0);
  if (port_sent) {
    // A port stored is the port sent (digits only, 1 to 65535).
    FUZZ_CHECK(std::strtol(port.data(), nullptr, 10) == parsed.port);
  }
  return 0;
}
