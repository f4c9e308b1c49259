// Storing the IPsec settings of one form submission: which keys, in what
// order, and what happens to each. The settings file sits behind SettingsStore
// so the decisions are tested without one.
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace tunnelform {

// The query keys, in the order they are looked up and stored. Each is also the
// name of the key in the section "IPsec" of the settings file.
inline constexpr std::array<const char*, 15> ipsec_keys = {
    "modegc", "aggrm", "lfqdn",  "rip",  "rwanip", "rsubnet", "rfqdn", "psk",
    "p1dh",   "p1enc", "p1auth", "p2dh", "p2enc",  "p2auth",  "pfs"};

inline constexpr const char* ipsec_section = "IPsec";

struct Setting {
  const char* key;
  const char* value;
};

class SettingsStore {
 public:
  // Stores the settings (1 to 15, distinct keys) in the section "IPsec" as
  // one update of the file: all of them or none. True when stored.
  virtual bool put_all(std::span<const Setting> settings) = 0;

 protected:
  ~SettingsStore() = default;
};

// Stores the value of every key the query holds, in table order. A key that is
// missing or has no "=", and an empty pre-shared key ("psk="), get the "getenv
// error" message and keep the value the file has. A value that is too long or holds a control
// character is refused: it is reported by key and nothing of the submission is stored. A failed
// store is reported for each key it held. Diagnostics name keys, never values (one of them is the
// pre-shared key). The keys found are stored at once, so that submissions arriving together never
// mix their values.
enum class StoreResult {
  stored,   // every key found is stored: the settings are to be applied
  nothing,  // no key to store (none found, or only an empty key): nothing to apply
  refused,  // a value was refused: nothing stored
  failed,   // the settings file did not take them: nothing stored
};
StoreResult store_ipsec_settings(std::string_view query, SettingsStore& store);

}  // namespace tunnelform
