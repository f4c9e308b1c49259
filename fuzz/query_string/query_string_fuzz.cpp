// The query string of the IPsec form: any bytes as the query. Every value that
// reaches the settings file is free of control characters (they would forge
// lines in it) and is never longer than its encoded text; decoding into a
// buffer of any size stays inside it and leaves a terminated string.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "ipsec_settings.h"
#include "query_string.h"
#include "request_route.h"

namespace {

bool has_control(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      return true;
    }
  }
  return false;
}

class RecordingStore final : public tunnelform::SettingsStore {
 public:
  explicit RecordingStore(std::string_view query) : query_(query) {}

  bool put_all(std::span<const tunnelform::Setting> settings) override {
    FUZZ_CHECK(!settings.empty() && settings.size() <= tunnelform::ipsec_keys.size());
    FUZZ_CHECK(updates == 0);  // one update per submission
    ++updates;
    bool refused = false;
    for (const tunnelform::Setting& setting : settings) {
      const std::string_view stored{setting.value};
      FUZZ_CHECK(!has_control(stored));
      const std::optional<std::string_view> raw = tunnelform::find_query_param(query_, setting.key);
      FUZZ_CHECK(raw.has_value());
      FUZZ_CHECK(stored.size() <= raw->size());
      FUZZ_CHECK(stored.size() < tunnelform::value_size);
      // A settings file that refuses some updates: those with a value starting with "~".
      refused = refused || stored.starts_with('~');
    }
    puts += static_cast<int>(settings.size());
    failed = failed || refused;
    return !refused;
  }

  int updates = 0;

  int puts = 0;
  bool failed = false;

 private:
  std::string_view query_;
};

// Decodes into buffers of a few sizes around the value's own length, so the
// too-small refusal and the exact fit are both reached.
void check_decode(std::string_view raw) {
  constexpr char fill = '\x5a';
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1}, raw.size(), raw.size() + 1, raw.size() + 8}) {
    std::vector<char> out(size, fill);
    const int32_t n = tunnelform::decode_form_value(raw, out);
    if (n < 0) {
      FUZZ_CHECK(size == 0 || out[0] == '\0');
      // A refused value leaves none of its decoded bytes behind.
      for (std::size_t i = 0; i < size; ++i) {
        FUZZ_CHECK(out[i] == '\0' || out[i] == fill);
      }
      continue;
    }
    const auto len = static_cast<std::size_t>(n);
    FUZZ_CHECK(len <= raw.size());
    FUZZ_CHECK(len < size);
    FUZZ_CHECK(out[len] == '\0');
    FUZZ_CHECK(std::memchr(out.data(), '\0', len) == nullptr);
    FUZZ_CHECK(!has_control({out.data(), len}));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string query(reinterpret_cast<const char*>(data), size);

  // Any text as the request method and query: only a POST (or a run by hand)
  // stores, and a GET with a query never does, whoever sends it.
  const std::string_view method{query.c_str()};
  for (const webform::Sender sender : {webform::Sender::script, webform::Sender::own_page}) {
    const tunnelform::Route route = tunnelform::route_request(query.c_str(), query, sender);
    FUZZ_CHECK((route == tunnelform::Route::submission) == (method == "POST"));
    FUZZ_CHECK(tunnelform::route_request("GET", query, sender) ==
               (query.empty() ? tunnelform::Route::stored_values : tunnelform::Route::use_post));
    FUZZ_CHECK(tunnelform::route_request(nullptr, query, sender) ==
               tunnelform::Route::submission);  // run by hand
    FUZZ_CHECK(tunnelform::route_request(query.c_str(), query, webform::Sender::other_site) !=
               tunnelform::Route::submission);
  }

  RecordingStore store{query};
  const tunnelform::StoreResult result = tunnelform::store_ipsec_settings(query, store);
  const bool saved = result == tunnelform::StoreResult::stored;

  int found = 0;
  bool refused = false;
  for (const char* key : tunnelform::ipsec_keys) {
    std::array<char, tunnelform::value_size> value{};
    const int32_t n = tunnelform::get_query_value(query, key, value);
    FUZZ_CHECK(n >= 0 || n == tunnelform::value_missing || n == tunnelform::value_refused);
    FUZZ_CHECK(n < 0 ? value[0] == '\0' : value[static_cast<std::size_t>(n)] == '\0');
    // An empty key field keeps the stored key: the page never shows it.
    const bool kept = n == 0 && std::string_view(key) == "psk";
    found += n >= 0 && !kept ? 1 : 0;
    refused = refused || n == tunnelform::value_refused;
    if (const std::optional<std::string_view> raw = tunnelform::find_query_param(query, key)) {
      check_decode(*raw);
    }
  }
  // A refused value stores nothing of the submission; otherwise exactly the
  // values that decode are stored, but for an empty key. Reported as failed exactly then, or when a
  // store failed.
  FUZZ_CHECK(store.puts == (refused ? 0 : found));
  // Saved (and so applied) only when something was stored.
  FUZZ_CHECK(saved == (!refused && !store.failed && found > 0));
  FUZZ_CHECK((result == tunnelform::StoreResult::nothing) == (!refused && found == 0));

  // Every parameter, whatever its name, decodes within bounds.
  std::string_view rest = query;
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view param = rest.substr(0, amp);
    const std::size_t eq = param.find('=');
    if (eq != std::string_view::npos) {
      check_decode(param.substr(eq + 1));
    }
    if (amp == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(amp + 1);
  }
  return 0;
}
