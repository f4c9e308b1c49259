#include "ipsec_settings.h"

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "daemon_exports.h"
#include "query_string.h"

namespace tunnelform {

StoreResult store_ipsec_settings(std::string_view query, SettingsStore& store) {
  // Every value is read and judged before anything is stored, so a refused
  // one leaves the whole submission unstored.
  std::array<std::array<char, value_size>, ipsec_keys.size()> values{};
  std::array<bool, ipsec_keys.size()> found{};
  bool refused = false;
  for (std::size_t i = 0; i < ipsec_keys.size(); ++i) {
    int32_t length = get_query_value(query, ipsec_keys[i], values[i]);
    if (length == 0 && std::string_view(ipsec_keys[i]) == "psk") {
      // The page never shows the stored key, so its key field comes back
      // empty when the person did not type a new one: the stored key stays.
      length = value_missing;
    }
    if (length == value_missing) {
      ORLUNE_printf("%s getenv error!!\n", ipsec_keys[i]);
    } else if (length == value_refused) {
      ORLUNE_printf("%s value refused!!", ipsec_keys[i]);
      refused = true;
    } else {
      found[i] = true;
    }
  }
  if (refused) {
    return StoreResult::refused;
  }
  std::array<Setting, ipsec_keys.size()> settings{};
  std::size_t count = 0;
  for (std::size_t i = 0; i < ipsec_keys.size(); ++i) {
    if (found[i]) {
      settings[count++] = Setting{ipsec_keys[i], values[i].data()};
    }
  }
  if (count == 0) {
    return StoreResult::nothing;
  }
  if (store.put_all(std::span<const Setting>(settings.data(), count))) {
    return StoreResult::stored;
  }
  for (std::size_t i = 0; i < count; ++i) {
    ORLUNE_printf("%s save error!!", settings[i].key);
  }
  return StoreResult::failed;
}

}  // namespace tunnelform
