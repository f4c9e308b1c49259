#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>

#include "device_path.h"
#include "device_root.h"
#include "orlune.h"

namespace {

// A command in a caller's 512-byte buffer, as the callers hold it, with a
// guard area behind it that must stay untouched.
struct CommandBuffer {
  explicit CommandBuffer(const std::string& command) {
    bytes.fill('#');
    std::memset(bytes.data(), 0, 512);
    std::memcpy(bytes.data(), command.data(), command.size());
    len = static_cast<int>(command.size());
  }
  int run() { return doSystemReturn(bytes.data(), len); }
  [[nodiscard]] std::string text() const { return bytes.data(); }
  [[nodiscard]] bool guard_intact() const {
    for (std::size_t i = 512; i < bytes.size(); ++i) {
      if (bytes[i] != '#') {
        return false;
      }
    }
    return true;
  }
  std::array<char, 512 + 64> bytes{};
  int len = 0;
};

TEST(ShellOutput, ReturnsTheCommandsOutput) {
  struct Case {
    const char* command;
    const char* output;
  };
  const Case cases[] = {
      {"echo wwan0", "wwan0\n"},
      {"printf 'a\\nb'", "a\nb"},
      {"true", ""},
      {"echo to-stderr >&2", ""},                               // only standard output
      {"printf '\"x\" \"usb0\" 1' | cut -f2 -d'\"'\n", "x\n"},  // a pipeline, LF-ended
      {"exit 3", ""},
  };
  for (const auto& c : cases) {
    CommandBuffer buf{c.command};
    EXPECT_EQ(buf.run(), static_cast<int>(std::strlen(c.output))) << c.command;
    EXPECT_EQ(buf.text(), c.output) << c.command;
  }
}

TEST(ShellOutput, KeepsAtMost511BytesAndLetsTheCommandFinish) {
  CommandBuffer buf{"i=0; while [ $i -lt 2000 ]; do echo 0123456789abcdef; i=$((i+1)); done"};
  EXPECT_EQ(buf.run(), 511);
  EXPECT_EQ(buf.bytes[511], '\0');
  EXPECT_EQ(buf.text().substr(0, 34), "0123456789abcdef\n0123456789abcdef\n");
  EXPECT_TRUE(buf.guard_intact());
}

TEST(ShellOutput, RunsOnlyTheGivenLength) {
  // The length, not a NUL, ends the command: the "; echo no" is not run.
  CommandBuffer buf{"echo yes; echo no"};
  buf.len = 8;
  EXPECT_EQ(buf.run(), 4);
  EXPECT_EQ(buf.text(), "yes\n");
  CommandBuffer empty{""};
  EXPECT_EQ(doSystemReturn(empty.bytes.data(), 0), -1);
  EXPECT_EQ(doSystemReturn(nullptr, 4), -1);
}

TEST(ShellOutput, CommandsSeeOnlyStandardDescriptors) {
  // A descriptor the caller holds without close-on-exec (a socket, the serial
  // port) must not reach the command.
  const int held = ::open("/dev/null", O_RDONLY);
  ASSERT_GT(held, 2);
  CommandBuffer buf{"ls /proc/self/fd"};
  ASSERT_GT(buf.run(), 0);
  ::close(held);
  // 0, 1, 2 and the descriptor ls itself opens for the listing.
  EXPECT_EQ(buf.text(), "0\n1\n2\n3\n");
}

TEST(ShellOutput, CommandsStartWithDefaultSignals) {
  // A daemon ignores SIGPIPE and blocks signals in some threads; the command
  // must not inherit either.
  struct sigaction ignore {};
  struct sigaction old {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old), 0);
  sigset_t blocked;
  sigset_t old_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &old_mask), 0);

  CommandBuffer buf{"grep -E '^Sig(Blk|Ign):' /proc/self/status"};
  const int n = buf.run();

  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old, nullptr);
  ASSERT_GT(n, 0);
  EXPECT_EQ(buf.text(), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

class Shell : public DeviceRootTest {};

TEST_F(Shell, RunsTheCommandAndGivesItsExitStatus) {
  // The root's name holds a blank and a quote: the path goes in quoted.
  device::ShellCommand command;
  command.text("echo ran > ").path("/marker");
  ASSERT_TRUE(command.ok());
  EXPECT_EQ(doSystem(command.c_str()), 0);
  EXPECT_EQ(read("/marker"), "ran\n");
  EXPECT_EQ(doSystem("exit 7"), 7);
  EXPECT_EQ(doSystem("/nonexistent/program 2>/dev/null"), 127);
  EXPECT_EQ(doSystem(nullptr), -1);
}

}  // namespace
