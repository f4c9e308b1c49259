#include "ipsec_settings.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "query_string.h"

namespace tunnelform {
namespace {

using Stored = std::vector<std::pair<std::string, std::string>>;

// Fails the whole update when it holds failing_key.
class FakeStore final : public SettingsStore {
 public:
  explicit FakeStore(std::string failing_key = "") : failing_key_(std::move(failing_key)) {}
  bool put_all(std::span<const Setting> settings) override {
    ++updates;
    for (const Setting& setting : settings) {
      if (setting.key == failing_key_) {
        return false;
      }
    }
    for (const Setting& setting : settings) {
      stored.emplace_back(setting.key, setting.value);
    }
    return true;
  }
  Stored stored;
  int updates = 0;

 private:
  std::string failing_key_;
};

// The stderr the run should give: one "getenv error" message (and the empty
// line its own newline makes) per key not stored, in table order.
std::string messages_for_all_but(const Stored& stored) {
  std::string text;
  for (const char* key : ipsec_keys) {
    bool found = false;
    for (const auto& entry : stored) {
      found = found || entry.first == key;
    }
    if (!found) {
      text += std::string(key) + " getenv error!!\n\n";
    }
  }
  return text;
}

struct QueryCase {
  const char* query;
  Stored stored;  // in the order stored
};

TEST(StoreIpsecSettings, QueryStringTable) {
  const QueryCase cases[] = {
      {"modegc=1&aggrm=0", {{"modegc", "1"}, {"aggrm", "0"}}},
      // "rip" is a whole parameter name, not any text that happens to match.
      {"lfqdn=trip-1&rip=10.0.0.1", {{"lfqdn", "trip-1"}, {"rip", "10.0.0.1"}}},
      {"rip=10.0.0.1&lfqdn=trip-1", {{"lfqdn", "trip-1"}, {"rip", "10.0.0.1"}}},
      {"rip:10.0.0.1", {}},
      {"modegc=1=2", {{"modegc", "1=2"}}},
      {"xmodegc=5", {}},
      {"rip=&aggrm=1", {{"aggrm", "1"}, {"rip", ""}}},
      {"rip&aggrm=1", {{"aggrm", "1"}}},
      {"aggrm=1&rip", {{"aggrm", "1"}}},
      {"lfqdn=%22a%27b%22", {{"lfqdn", "\"a'b\""}}},
      {"lfqdn=a+b%20c", {{"lfqdn", "a b c"}}},
      {"lfqdn=%2522", {{"lfqdn", "%22"}}},
      {"lfqdn=ab%2", {{"lfqdn", "ab%2"}}},
      {"p1enc=aes128&p1enc=3des", {{"p1enc", "aes128"}}},
      // The key field left empty keeps the stored key; other fields may be emptied.
      {"psk=&rfqdn=&pfs=1", {{"rfqdn", ""}, {"pfs", "1"}}},
      {"", {}},
  };
  for (const QueryCase& c : cases) {
    FakeStore store;
    testing::internal::CaptureStderr();
    // A submission with nothing to store is no save: nothing is applied.
    EXPECT_EQ(store_ipsec_settings(c.query, store),
              c.stored.empty() ? StoreResult::nothing : StoreResult::stored)
        << c.query;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(store.stored, c.stored) << c.query;
    // One update of the file per submission that holds anything.
    EXPECT_EQ(store.updates, c.stored.empty() ? 0 : 1) << c.query;
    EXPECT_EQ(err, messages_for_all_but(c.stored)) << c.query;
  }
}

// A value that would forge a line in the settings file, or does not fit, is
// refused: the submission fails and none of it is stored, not even the keys
// before it. Keys it lacks still get their message.
TEST(StoreIpsecSettings, RefusedValueFailsTheWholeSubmission) {
  const std::string too_long(value_size, 'k');
  const std::string queries[] = {
      "modegc=1&psk=x%0A%5BWAN%5D%0Amode%3D1&pfs=on",
      "modegc=1&psk=x%00y&pfs=on",
      "modegc=1&pfs=on&psk=" + too_long,
  };
  for (const std::string& query : queries) {
    FakeStore store;
    testing::internal::CaptureStderr();
    EXPECT_EQ(store_ipsec_settings(query, store), StoreResult::refused) << query;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(store.stored, Stored{}) << query;
    std::string expected;
    for (const char* key : ipsec_keys) {
      const std::string name = key;
      if (name == "psk") {
        expected += "psk value refused!!\n";
      } else if (name != "modegc" && name != "pfs") {
        expected += name + " getenv error!!\n\n";
      }
    }
    EXPECT_EQ(err, expected) << query;
  }
}

TEST(StoreIpsecSettings, EveryKeyInTableOrder) {
  std::string query;
  Stored expected;
  // Submitted in reverse, stored in table order.
  for (auto it = ipsec_keys.rbegin(); it != ipsec_keys.rend(); ++it) {
    query += std::string(query.empty() ? "" : "&") + *it + "=v-" + *it;
  }
  for (const char* key : ipsec_keys) {
    expected.emplace_back(key, std::string("v-") + key);
  }
  FakeStore store;
  testing::internal::CaptureStderr();
  EXPECT_EQ(store_ipsec_settings(query, store), StoreResult::stored);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(store.stored, expected);
}

TEST(StoreIpsecSettings, FailedStoreIsReportedForEveryKeyItHeld) {
  FakeStore store{"psk"};
  testing::internal::CaptureStderr();
  EXPECT_EQ(store_ipsec_settings("rip=10.0.0.1&psk=Sup3r-s3cret&pfs=on", store),
            StoreResult::failed);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(store.stored, Stored{});
  for (const char* line : {"rip save error!!\n", "psk save error!!\n", "pfs save error!!\n"}) {
    EXPECT_NE(err.find(line), std::string::npos) << err;
  }
  EXPECT_EQ(err.find("Sup3r"), std::string::npos) << err;
}

TEST(StoreIpsecSettings, DiagnosticsNeverShowAValue) {
  for (const char* query : {"psk=Sup3r%0As3cret", "psk=Sup3r-s3cret", "psk=Sup3r"}) {
    for (const char* failing : {"", "psk"}) {
      FakeStore store{failing};
      testing::internal::CaptureStderr();
      store_ipsec_settings(query, store);
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_EQ(err.find("Sup3r"), std::string::npos) << err;
    }
  }
}

}  // namespace
}  // namespace tunnelform
