/*
 * Checks Path resolution under DEVICE_ROOT and ShellCommand quoting, setting the variable for each
 * case through a scoped guard.
 */
#include "device_path.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace {

// Sets DEVICE_ROOT for one test and restores "unset" afterwards.
class DeviceRoot {
 public:
  explicit DeviceRoot(const char* value) {
    if (value != nullptr) {
      setenv("DEVICE_ROOT", value, 1);
    } else {
      unsetenv("DEVICE_ROOT");
    }
  }
  // Leaves the variable unset, whatever it held before the test.
  ~DeviceRoot() { unsetenv("DEVICE_ROOT"); }
  DeviceRoot(const DeviceRoot&) = delete;
  DeviceRoot& operator=(const DeviceRoot&) = delete;
};

struct PathCase {
  const char* root;
  const char* path;
  const char* expected;
};

TEST(DevicePath, ResolvesUnderTheRoot) {
  // "/" and "/tmp/dev//" lose their trailing slashes. A root with a blank and a quote is kept
  // verbatim, since only ShellCommand quotes.
  const PathCase cases[] = {
      {nullptr, "/var/tmp/olps0", "/var/tmp/olps0"},  // the device itself
      {"", "/var/tmp/olps0", "/var/tmp/olps0"},
      {"/", "/etc/version.conf", "/etc/version.conf"},
      {"/tmp/dev", "/etc/version.conf", "/tmp/dev/etc/version.conf"},
      {"/tmp/dev//", "/etc/version.conf", "/tmp/dev/etc/version.conf"},
      {"/tmp/a b'c", "/etc/x", "/tmp/a b'c/etc/x"},
  };
  for (const auto& c : cases) {
    const DeviceRoot root{c.root};
    const device::Path path{c.path};
    EXPECT_TRUE(path.ok()) << c.path;
    EXPECT_STREQ(path.c_str(), c.expected) << (c.root ? c.root : "(unset)");
  }
}

TEST(DevicePath, RefusesWhatDoesNotFit) {
  // The root alone is 4097 characters, beyond the 4096-byte buffer, so the constructor returns
  // before writing and the text stays all NULs.
  const std::string long_root = "/" + std::string(device::max_path, 'r');
  const DeviceRoot root{long_root.c_str()};
  const device::Path path{"/etc/version.conf"};
  EXPECT_FALSE(path.ok());
  EXPECT_STREQ(path.c_str(), "");
}

TEST(ShellCommand, QuotesResolvedPathsSoTheRootCannotInjectCommands) {
  // Each quote in the root closes the quoted string, adds an escaped quote and reopens it, so the
  // semicolons stay inside one quoted argument.
  const DeviceRoot root{"/tmp/x'; reboot; echo '"};
  device::ShellCommand command;
  command.text("rm -rf ").path("/media/realroot/nvram.ini");
  ASSERT_TRUE(command.ok());
  EXPECT_STREQ(command.c_str(),
               "rm -rf '/tmp/x'\\''; reboot; echo '\\''/media/realroot/nvram.ini'");
}

TEST(ShellCommand, OnTheDeviceThePathIsQuotedAsIs) {
  const DeviceRoot root{nullptr};
  device::ShellCommand command;
  command.text("sh ").path("/etc/ipsec.sh").text(" &");
  EXPECT_STREQ(command.c_str(), "sh '/etc/ipsec.sh' &");
}

TEST(ShellCommand, FailsInsteadOfCuttingALongCommand) {
  const DeviceRoot root{nullptr};
  // put refuses once the length plus the new character would reach 4096, so the 4096th character
  // fails and ok stays false.
  const std::string long_text(device::max_path, 'x');
  device::ShellCommand command;
  command.text(long_text);
  EXPECT_FALSE(command.ok());
}

}  // namespace
