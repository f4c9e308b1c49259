#include "ipsec_settings.h"

#include <array>

#include "daemon_exports.h"
#include "query_string.h"

namespace tunnelform {

bool store_ipsec_settings(std::string_view query, SettingsStore& store) {
  bool all_stored = true;
  for (const char* key : ipsec_keys) {
    std::array<char, value_size> value{};
    if (get_query_value(query, key, value) < 0) {
      ORLUNE_printf("%s getenv error!!\n", key);
      continue;
    }
    if (!store.put(key, value.data())) {
      ORLUNE_printf("%s save error!!", key);
      all_stored = false;
    }
  }
  return all_stored;
}

}  // namespace tunnelform
