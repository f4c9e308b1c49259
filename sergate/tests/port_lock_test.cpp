// The serial port's lock: what a lock file says, who holds a flock, and the
// lock file taken on a simulated device root (free, stale, live, garbage).
#include "port_lock.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Liveness check for judge_lock: only PID 42 is alive, so the verdicts do not depend on which
// processes exist.
bool alive_42(pid_t pid) { return pid == 42; }

// The name is "/var/lock/LCK.." followed by the path's last component. "/dev/" and "" have no last
// component, so they get no name.
TEST(PortLockDecisions, LockFileName) {
  struct Row {
    const char* port;
    const char* name;  // nullptr: no name
  };
  const Row rows[] = {
      {"/dev/ttyS1", "/var/lock/LCK..ttyS1"},
      {"/dev/ttyUSB0", "/var/lock/LCK..ttyUSB0"},
      {"ttyACM3", "/var/lock/LCK..ttyACM3"},
      {"/dev/pts/7", "/var/lock/LCK..7"},
      {"/dev/", nullptr},
      {"", nullptr},
  };
  for (const Row& row : rows) {
    std::array<char, 64> out{};
    const bool ok = port_lock::lock_file_name(row.port, out);
    EXPECT_EQ(ok, row.name != nullptr) << row.port;
    if (row.name != nullptr) {
      EXPECT_STREQ(out.data(), row.name);
    }
  }
  // "/var/lock/LCK..ttyUSB0" needs 23 bytes with its NUL, so a 12-byte buffer is refused rather
  // than filled with a cut name.
  std::array<char, 12> small{};
  EXPECT_FALSE(port_lock::lock_file_name("/dev/ttyUSB0", small)) << "truncated";
}

TEST(PortLockDecisions, FormatIsHdb) {
  // The PID is right-aligned in ten columns and followed by a newline, 11 bytes in all: six spaces
  // and the four digits of 4242.
  const auto text = port_lock::format_lock_pid(4242);
  EXPECT_EQ(std::string(text.data(), text.size()), "      4242\n");
}

TEST(PortLockDecisions, JudgeLockContent) {
  const int32_t binary_42 = 42;
  // The binary form is the PID's four raw bytes in host byte order.
  const std::string binary(reinterpret_cast<const char*>(&binary_42), sizeof binary_42);
  struct Row {
    std::string content;
    port_lock::Verdict verdict;
    pid_t pid;
  };
  using V = port_lock::Verdict;
  const Row rows[] = {
      {"        42\n", V::held, 42},           // live, HDB format
      {"42", V::held, 42},                     // no padding, no newline
      {binary, V::held, 42},                   // the old binary form
      {"      4242\n", V::stale, 4242},        // its process is gone
      {"       777\n", V::ours, 777},          // this process already
      {"", V::unreadable, 0},                  // empty: nothing names a holder
      {"garbage\n", V::unreadable, 0},         //
      {"  12ab\n", V::unreadable, 0},          //
      {"        -5\n", V::unreadable, 0},      //
      {"         0\n", V::unreadable, 0},      //
      {"99999999999999\n", V::unreadable, 0},  // beyond any PID
  };
  for (const Row& row : rows) {
    // The caller's own PID is 777. "      4242\n" parses to 4242, which alive_42 rejects, so it is
    // stale. 777 matches the caller, so it is ours. Empty, non-digit, negative, zero and too-large
    // contents are unreadable with PID 0.
    const auto judged = port_lock::judge_lock(row.content, 777, alive_42);
    EXPECT_EQ(judged.verdict, row.verdict) << '"' << row.content << '"';
    EXPECT_EQ(judged.pid, row.pid) << '"' << row.content << '"';
  }
}

TEST(PortLockDecisions, FlockHolderFromProcLocks) {
  // This device prints as "00:19" in /proc/locks. The device and inode must match exactly, so
  // inode 30 and device 00:1a miss. Waiters ("->"), POSIX locks and malformed lines give 0.
  const dev_t dev = makedev(0, 0x19);
  const ino_t ino = 3;
  struct Row {
    const char* line;
    pid_t pid;
  };
  const Row rows[] = {
      {"1: FLOCK  ADVISORY  WRITE 4242 00:19:3 0 EOF", 4242},
      {"12: FLOCK  ADVISORY  READ 7 00:19:3 0 EOF", 7},
      {"1: -> FLOCK  ADVISORY  WRITE 5151 00:19:3 0 EOF", 0},  // a waiter
      {"2: POSIX  ADVISORY  WRITE 4242 00:19:3 0 EOF", 0},     // another kind of lock
      {"3: FLOCK  ADVISORY  WRITE 4242 00:19:30 0 EOF", 0},    // another inode
      {"4: FLOCK  ADVISORY  WRITE 4242 00:1a:3 0 EOF", 0},     // another device
      {"5: FLOCK  ADVISORY  WRITE 4242 00:19 0 EOF", 0},       // malformed
      {"", 0},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(port_lock::flock_holder(row.line, dev, ino), row.pid) << row.line;
  }
}

// The lock file taken on a simulated device root.
class PortLockFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory name includes the PID, so test processes running at once do not share a root.
    // Leftovers from an earlier run are removed first.
    root_ = fs::temp_directory_path() / ("sgn port lock " + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "var/lock");
    // DEVICE_ROOT points the lock code at this root. Its earlier value is kept so TearDown can put
    // it back, or unset it if there was none.
    const char* old = std::getenv("DEVICE_ROOT");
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
  }
  fs::path lock() const { return root_ / "var/lock/LCK..ttyGATE9"; }
  std::string read_lock() const {
    std::ifstream in(lock(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path root_;
  std::optional<std::string> saved_root_;
};

pid_t gone_pid() {
  // The child exits at once and is reaped, so the returned PID names no running process unless the
  // system reuses it.
  const pid_t child = ::fork();
  if (child == 0) {
    ::_exit(0);
  }
  int status = 0;
  (void)::waitpid(child, &status, 0);
  return child;
}

std::string comm_of(pid_t pid) {
  // Only the first line of /proc/<pid>/comm is read: the process name the lock holder's report is
  // compared with.
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

TEST_F(PortLockFileTest, FreeStaleLiveGarbage) {
  // 11 is the length of a formatted PID, ten columns plus the newline.
  const std::string mine{port_lock::format_lock_pid(::getpid()).data(), 11};
  // The parent outlives the test, so its PID makes a lock that stays live.
  const pid_t parent = ::getppid();
  struct Row {
    const char* what;
    std::optional<std::string> before;  // nullopt: no lock file
    port_lock::Take take;
    std::string after;
  };
  const std::string live{port_lock::format_lock_pid(parent).data(), 11};
  const std::string stale{port_lock::format_lock_pid(gone_pid()).data(), 11};
  // Free, stale, garbage and the caller's own lock all end up rewritten with the caller's PID. A
  // live lock is left byte for byte, and the holder's PID, name and lock path are reported.
  const Row rows[] = {
      {"free", std::nullopt, port_lock::Take::taken, mine},
      {"stale", stale, port_lock::Take::taken, mine},
      {"live", live, port_lock::Take::held, live},
      {"garbage", std::string("\x01garbage"), port_lock::Take::taken, mine},
      {"ours", mine, port_lock::Take::taken, mine},
  };
  for (const Row& row : rows) {
    fs::remove(lock());
    if (row.before) {
      std::ofstream(lock(), std::ios::binary) << *row.before;
    }
    port_lock::Holder holder{};
    EXPECT_EQ(port_lock::take_lock_file("/dev/ttyGATE9", holder), row.take) << row.what;
    EXPECT_EQ(read_lock(), row.after) << row.what;
    if (row.take == port_lock::Take::held) {
      EXPECT_EQ(holder.pid, parent);
      EXPECT_EQ(std::string(holder.name.data()), comm_of(parent));
      EXPECT_STREQ(holder.lock.data(), "/var/lock/LCK..ttyGATE9");
    } else {
      EXPECT_EQ((fs::status(lock()).permissions() & fs::perms::others_read), fs::perms::others_read)
          << row.what << ": a lock file is readable by all";
    }
    // No temporary file is left beside it.
    std::size_t files = 0;
    // A single entry in the folder means the lock file is the only file there.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root_ / "var/lock")) {
      ++files;
    }
    EXPECT_EQ(files, 1U) << row.what;
  }
}

TEST_F(PortLockFileTest, NoLockFolderLeavesThePortToItsOtherGuards) {
  // Without the lock folder the result is unavailable rather than taken or held.
  fs::remove_all(root_ / "var/lock");
  port_lock::Holder holder{};
  EXPECT_EQ(port_lock::take_lock_file("/dev/ttyGATE9", holder), port_lock::Take::unavailable);
}

}  // namespace
