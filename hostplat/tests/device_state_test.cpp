// GPIO lines and the platform-ready flag, driven through the device's files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "device_root.h"
#include "orlune.h"

namespace {

class Gpio : public DeviceRootTest {};

TEST_F(Gpio, ReadsTheLevelInTheValueFile) {
  struct Case {
    const char* content;  // nullptr: no value file
    int level;
  };
  const Case cases[] = {
      {"1\n", 1}, {"0\n", 0}, {"1", 1}, {"", -1}, {"x\n", -1}, {nullptr, -1},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(file("/sys/class/gpio/gpio4"));
    if (c.content != nullptr) {
      write("/sys/class/gpio/gpio4/value", c.content);
    }
    EXPECT_EQ(getgpio(4), c.level) << (c.content != nullptr ? c.content : "(no file)");
  }
  EXPECT_EQ(getgpio(-1), -1);
}

TEST_F(Gpio, DrivesTheLevelIntoTheValueFile) {
  // Whatever a person left in the file, only the level remains.
  write("/sys/class/gpio/gpio9/value", "1\nleft over\n");
  EXPECT_EQ(setgpio(9, 0), 0);
  EXPECT_EQ(read("/sys/class/gpio/gpio9/value"), "0\n");
  EXPECT_EQ(getgpio(9), 0);
  EXPECT_EQ(setgpio(9, 1), 0);
  EXPECT_EQ(read("/sys/class/gpio/gpio9/value"), "1\n");
  EXPECT_EQ(getgpio(9), 1);
}

TEST_F(Gpio, RefusesWhatCannotBeDriven) {
  write("/sys/class/gpio/gpio9/value", "1\n");
  EXPECT_EQ(setgpio(9, 2), -1);
  EXPECT_EQ(setgpio(-9, 0), -1);
  EXPECT_EQ(read("/sys/class/gpio/gpio9/value"), "1\n");
  // A line that is not exported has no value file, and none is made up.
  EXPECT_EQ(setgpio(7, 1), -1);
  EXPECT_FALSE(std::filesystem::exists(file("/sys/class/gpio/gpio7/value")));
}

// A value file that is a FIFO, with no writer or with one that never writes,
// fails the call at once. (A call that blocks is ended by the alarm, which
// fails the test run.)
TEST_F(Gpio, AFifoForAValueFileNeverBlocks) {
  const std::string fifo = file("/sys/class/gpio/gpio1/value");
  std::filesystem::create_directories(file("/sys/class/gpio/gpio1"));
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ::alarm(10);
  EXPECT_EQ(getgpio(1), -1);  // nobody writes
  const int held = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(held, 0);
  EXPECT_EQ(getgpio(1), -1);  // a writer with nothing to say
  ::close(held);
  EXPECT_EQ(setgpio(1, 1), -1);  // nobody reads
  ::alarm(0);
}

class SystemReady : public DeviceRootTest {};

TEST_F(SystemReady, FollowsTheFlagFile) {
  EXPECT_EQ(getSystemReady(), -1);
  write("/var/run/system_ready", "");
  EXPECT_EQ(getSystemReady(), 0);
  std::filesystem::remove(file("/var/run/system_ready"));
  EXPECT_EQ(getSystemReady(), -1);
}

}  // namespace
