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

// Whether a request with this method (REQUEST_METHOD; nullptr when run by
// hand) may store settings: GET and POST may, a HEAD request or any other
// method only asks about the page and changes nothing.
bool method_stores(const char* method);

// Stores the value of every key the query holds, in table order. A key that is
// missing or has no "=", and an empty pre-shared key ("psk="), get the "getenv
// error" message and keep the value the file has. A value that is too long or holds a control
// character is refused: it is reported by key and nothing of the submission is stored. A failed
// store is reported for each key it held. Diagnostics name keys, never values (one of them is the
// pre-shared key). The keys found are stored at once, so that submissions arriving together never
// mix their values. Returns true when nothing was refused and the store did not fail.
bool store_ipsec_settings(std::string_view query, SettingsStore& store);

}  // namespace tunnelform
