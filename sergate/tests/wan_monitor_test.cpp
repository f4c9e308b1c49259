// The WAN lookup and address check against the platform library on a
// simulated device root.
#include "wan_monitor.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "net_test_support.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a fresh device root under the temp directory, with DEVICE_ROOT pointing at it;
// the previous value is restored at the end.
class WanLookupTest : public NetGlobalsTest {
 protected:
  void SetUp() override {
    NetGlobalsTest::SetUp();
    // A blank and a quote in the root prove the command quotes its path.
    root_ = fs::temp_directory_path() / ("sgn wan 'root' " + std::to_string(::getpid()));
    // Clearing first means nothing left by an earlier run with the same id can leak into this one.
    fs::remove_all(root_);
    // The two places the lookup reads: the settings file and the cellular interface file.
    fs::create_directories(root_ / "media/realroot");
    fs::create_directories(root_ / "var/volatile");
    const char* old = std::getenv("DEVICE_ROOT");
    // nullopt records that the variable was unset, so TearDown unsets it rather than setting it to
    // an empty value.
    saved_root_ = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("DEVICE_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_root_) {
      ::setenv("DEVICE_ROOT", saved_root_->c_str(), 1);
    } else {
      ::unsetenv("DEVICE_ROOT");
    }
    fs::remove_all(root_);
    NetGlobalsTest::TearDown();
  }
  // Binary mode writes "\r\n" byte for byte, which the row about line ends relies on.
  void write(const std::string& relative, const std::string& text) {
    std::ofstream(root_ / relative, std::ios::binary) << text;
  }
  // A file that is already absent is not an error here, so rows can delete unconditionally.
  void remove(const std::string& relative) { fs::remove(root_ / relative); }

  fs::path root_;
  std::optional<std::string> saved_root_;
};

// Every row rewrites or deletes both files, so nothing from the previous row carries over.
TEST_F(WanLookupTest, ModeAndInterfaceFile) {
  const std::string name31(31, 'n');
  struct Row {
    const char* what;
    const char* settings;             // nullptr: no settings file
    std::optional<std::string> wwan;  // content of wwan.info; nullopt: no file
    int size;                         // the caller's buffer
    int result;
    std::string name;  // the buffer afterwards (it starts as "old")
    const char* line;  // a line the lookup must write, or nullptr
  };
  // "32 characters refused" passes 512 bytes to show the 31-character cap holds whatever the
  // buffer; "wwan0123" is 8 characters and needs 9 bytes with its NUL, so size 8 refuses it; a
  // line "wwan0 followed by \r\n comes out of cut as wwan0\r\n, and only the \n is stripped.
  const Row rows[] = {
      {"no settings", nullptr, std::nullopt, 32, -1, "old", "Couldn't get WAN/mode"},
      {"ethernet", "[WAN]\nmode=1\n", std::nullopt, 32, 1, "eth0", nullptr},
      {"cellular on loopback", "[WAN]\nmode=0\n", "\"lo\"\n", 32, 0, "lo", nullptr},
      {"cellular, no file", "[WAN]\nmode=0\n", std::nullopt, 32, 0, "old", nullptr},
      {"cellular, empty file", "[WAN]\nmode=0\n", "", 32, 0, "old", nullptr},
      {"other mode", "[WAN]\nmode=5\n", "\"lo\"\n", 32, 5, "old", nullptr},
      {"only one line end is taken off", "[WAN]\nmode=0\n", "\"wwan0\r\n", 32, 0, "wwan0\r",
       nullptr},
      {"31 characters", "[WAN]\nmode=0\n", "\"" + name31 + "\"\n", 32, 0, name31, nullptr},
      {"32 characters refused", "[WAN]\nmode=0\n", "\"" + name31 + "x\"\n", 512, 0, "old",
       "WAN interface name too long (32 characters)"},
      {"longer than the buffer", "[WAN]\nmode=0\n", "\"wwan0123\"\n", 8, 0, "old",
       "WAN interface name too long (8 characters)"},
  };
  for (const Row& row : rows) {
    if (row.settings != nullptr) {
      write("media/realroot/nvram.ini", row.settings);
    } else {
      remove("media/realroot/nvram.ini");
    }
    if (row.wwan) {
      write("var/volatile/wwan.info", *row.wwan);
    } else {
      remove("var/volatile/wwan.info");
    }
    // The real buffer is always 512 bytes whatever row.size says, and "old" shows whether the
    // lookup wrote anything.
    char buffer[512] = "old";
    StderrCapture log;
    EXPECT_EQ(get_wan_interface(buffer, row.size), row.result) << row.what;
    EXPECT_EQ(std::string(buffer), row.name) << row.what;
    if (row.line != nullptr) {
      // Exactly one match, so a message written twice also fails.
      EXPECT_EQ(log.count(row.line), 1U) << row.what << "\n" << log.text();
    }
  }
}

TEST_F(WanLookupTest, VerboseLookupNamesModeLengthAndName) {
  write("media/realroot/nvram.ini", "[WAN]\nmode=0\n");
  write("var/volatile/wwan.info", "\"lo\"\n");
  verbose.store(1);
  char buffer[32] = {};
  StderrCapture log;
  EXPECT_EQ(get_wan_interface(buffer, sizeof buffer), 0);
  // nread is 2 for "lo" because it is counted after the trailing newline is removed.
  EXPECT_EQ(log.count("modewan 0, nread 2, pintfwan lo"), 1U) << log.text();
}

TEST_F(WanLookupTest, AddressCheck) {
  verbose.store(1);
  StderrCapture log;
  EXPECT_EQ(wan_has_ip("lo"), 1);
  // The loopback address in network byte order, the same form as the s_addr that wan_has_ip
  // stores.
  EXPECT_EQ(wan_addr.load(), htonl(INADDR_LOOPBACK));
  EXPECT_EQ(wan_has_ip("nosuchif0"), 255);
  EXPECT_EQ(wan_addr.load(), htonl(INADDR_LOOPBACK));  // a failure leaves it alone
  EXPECT_EQ(log.count("pInterface lo, returnvalue 1"), 1U);
  // The log shows -1 while the caller gets 255, because the value is printed before the cast to
  // uint8_t.
  EXPECT_EQ(log.count("pInterface nosuchif0, returnvalue -1"), 1U);
}

}  // namespace
