// Writers in separate processes: all at once they lose no key, and one killed
// at any moment leaves a whole file, the old one or the new one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ini_fixture.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Waits for every child, killing all that are left once the deadline passes.
// True when each one ended with status 0.
bool wait_for_children(std::vector<pid_t> children, steady_clock::duration limit) {
  const auto deadline = steady_clock::now() + limit;
  bool all_ok = true;
  std::size_t left = children.size();
  while (left > 0) {
    for (pid_t& pid : children) {
      int status = 0;
      if (pid < 0 || ::waitpid(pid, &status, WNOHANG) == 0) {
        continue;
      }
      all_ok = all_ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
      pid = -1;
      --left;
    }
    if (left == 0) {
      break;
    }
    if (steady_clock::now() > deadline) {
      for (const pid_t pid : children) {
        if (pid < 0) {
          continue;
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
      return false;
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
  return all_ok;
}

constexpr int kWriters = 20;
constexpr int kKeysPerWriter = 3;

std::string key_of(int writer, int n) {
  return "w" + std::to_string(writer) + "_" + std::to_string(n);
}

TEST_F(IniFileTest, TwentyWritersAtOnceLoseNoKey) {
  write_file("[IPsec]\nbefore=1\n");
  std::array<int, 2> start{};
  ASSERT_EQ(::pipe(start.data()), 0);
  std::vector<pid_t> children;
  for (int writer = 0; writer < kWriters; ++writer) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // All start together once the parent closes its end of the pipe.
      ::close(start[1]);
      char byte = 0;
      while (::read(start[0], &byte, 1) < 0) {
      }
      int failures = 0;
      for (int n = 0; n < kKeysPerWriter; ++n) {
        const std::string key = key_of(writer, n);
        failures +=
            ini_puts(writer % 2 ? "IPsec" : "Other", key.c_str(), key.c_str(), path_.c_str()) != 1;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  ::close(start[0]);
  ::close(start[1]);
  EXPECT_TRUE(wait_for_children(children, std::chrono::seconds(120)));

  EXPECT_EQ(get("IPsec", "before"), "1");
  for (int writer = 0; writer < kWriters; ++writer) {
    for (int n = 0; n < kKeysPerWriter; ++n) {
      const std::string key = key_of(writer, n);
      EXPECT_EQ(get(writer % 2 ? "IPsec" : "Other", key.c_str()), key);
    }
  }
  EXPECT_EQ(stray_files(), "");
}

// Each writer stores the same keys with values of its own, as one batch: the
// section always holds exactly one writer's values, never a mix.
TEST_F(IniFileTest, BatchesOfTwentyWritersNeverMix) {
  constexpr std::array<const char*, 5> keys = {"rip", "psk", "p1enc", "p2enc", "pfs"};
  write_file("[Serial]\nrecord\n[IPsec]\nrip=old\n");
  std::vector<pid_t> children;
  for (int writer = 0; writer < kWriters; ++writer) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      for (int round = 0; round < 5; ++round) {
        const std::string value = "w" + std::to_string(writer) + "r" + std::to_string(round);
        const std::array<const char*, keys.size()> values = {
            value.c_str(), value.c_str(), value.c_str(), value.c_str(), value.c_str()};
        failures += ini_putkeys("IPsec", keys.data(), values.data(), static_cast<int>(keys.size()),
                                path_.c_str()) != 1;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  // Meanwhile every reading of the section (one open file: a snapshot) shows
  // one writer's batch: five lines with the same value.
  std::vector<pid_t> running = children;
  bool all_stored = true;
  const auto deadline = steady_clock::now() + std::chrono::seconds(120);
  while (!running.empty() && steady_clock::now() < deadline) {
    std::erase_if(running, [&](pid_t pid) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == 0) {
        return false;
      }
      all_stored = all_stored && WIFEXITED(status) && WEXITSTATUS(status) == 0;
      return true;
    });
    const std::optional<std::string> body = section("IPsec");
    ASSERT_TRUE(body.has_value());
    if (*body == "rip=old") {
      continue;
    }
    const std::string value = body->substr(4, body->find('\n') - 4);
    std::string expected;
    for (const char* key : keys) {
      expected += std::string(expected.empty() ? "" : "\n") + key + "=" + value;
    }
    ASSERT_EQ(*body, expected);
  }
  for (const pid_t pid : running) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  EXPECT_TRUE(running.empty()) << "writers still busy after the deadline";
  EXPECT_TRUE(all_stored);
  EXPECT_EQ(section("Serial"), "record");
  EXPECT_EQ(stray_files(), "");
}

// The big file the killed writer rewrites over and over: many keys, with the
// one it changes in the middle. Its value, "<n>:" and n % 7 * 700 "x", grows
// and shrinks the file.
struct BigFile {
  std::string head;
  std::string tail;

  BigFile() {
    head = "; rewritten while being killed\n[Big]\n";
    for (int i = 0; i < 600; ++i) {
      head += "k" + std::to_string(i) + "=" + std::string(40, 'a') + "\n";
    }
    tail = "[End]\n";
    for (int i = 0; i < 600; ++i) {
      tail += "e" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    }
    tail += "last=line";
  }
  static std::string value_of(long n) {
    return std::to_string(n) + ":" + std::string(static_cast<std::size_t>(n % 7 * 700), 'x');
  }
  std::string text(const std::string& value) const {
    return head + "counter=" + value + "\n" + tail;
  }
  // Whether the text is this file whole, with some value the writer stores.
  bool whole(const std::string& text) const {
    if (text.size() < head.size() + tail.size() || !text.starts_with(head) ||
        !text.ends_with(tail)) {
      return false;
    }
    std::string line = text.substr(head.size(), text.size() - head.size() - tail.size());
    if (!line.starts_with("counter=") || !line.ends_with("\n")) {
      return false;
    }
    const std::string value = line.substr(8, line.size() - 9);
    const long n = std::strtol(value.c_str(), nullptr, 10);
    return value == value_of(n);
  }
};

// Waits up to `limit` for a byte on the descriptor.
bool wait_readable(int fd, milliseconds limit) {
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, static_cast<int>(limit.count())) == 1;
}

TEST_F(IniFileTest, KilledWriterLeavesWholeFile) {
  const BigFile big;
  write_file(big.text(BigFile::value_of(0)));
  std::mt19937 random(20240601);
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Readable by all: the copies a killed writer leaves must not be. (A
    // writer killed right after its rename leaves the file 0600, the safe
    // side, hence the mode is set again each round.)
    ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
    std::array<int, 2> progress{};
    ASSERT_EQ(::pipe(progress.data()), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(progress[0]);
      for (long n = round * 1000L + 1; n < round * 1000L + 1000; ++n) {
        const std::string value = BigFile::value_of(n);
        if (ini_puts("Big", "counter", value.c_str(), path_.c_str()) != 1) {
          ::_exit(1);
        }
        const char done = 1;
        if (::write(progress[1], &done, 1) != 1) {
          ::_exit(1);
        }
      }
      ::_exit(0);
    }
    ::close(progress[1]);
    // Kill it at a random moment, most often in the middle of a later store.
    const bool stored = wait_readable(progress[0], milliseconds(30000));
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the writer ended before it was killed";
    ::close(progress[0]);
    ASSERT_TRUE(stored) << "the writer stored nothing";

    const std::string text = read_file();
    ASSERT_TRUE(big.whole(text)) << "torn file of " << text.size() << " bytes";
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      if (entry.path().filename() != "nvram.ini") {
        EXPECT_EQ(entry.status().permissions(), std::filesystem::perms(0600)) << entry.path();
      }
    }
    EXPECT_EQ(get("End", "last"), "line");
  }
  // The next writer clears what the killed ones left beside the file.
  ASSERT_EQ(ini_puts("Big", "counter", "7", path_.c_str()), 1);
  EXPECT_EQ(read_file(), big.text("7"));
  EXPECT_EQ(stray_files(), "");
}

// A removal while a writer is busy: the writer ends first (its rename cannot
// put the file back afterwards), and the copies writers left go too.
TEST_F(IniFileTest, RemovalWaitsForABusyWriterAndLeavesNoCopy) {
  write_file("[IPsec]\npsk=old\n");
  std::ofstream(dir_ / ".nvram.ini.new-Ab12Cd") << "[IPsec]\npsk=old\n";  // a killed writer's
  // This test is the busy writer: it holds the lock and has its copy ready.
  const int lock = ::open((dir_ / ".nvram.ini.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  std::ofstream(dir_ / ".nvram.ini.new-Zz99Yy") << "[IPsec]\npsk=newer\n";

  int removed = -1;
  std::thread remover([&] { removed = ini_removefile(path_.c_str()); });
  std::this_thread::sleep_for(milliseconds(100));  // room to act too early
  std::filesystem::rename(dir_ / ".nvram.ini.new-Zz99Yy", path_);
  ASSERT_EQ(::flock(lock, LOCK_UN), 0);
  remover.join();
  ::close(lock);

  EXPECT_EQ(removed, 1);
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_EQ(stray_files(), "");
  EXPECT_EQ(ini_removefile(path_.c_str()), 1);  // nothing left to remove
  EXPECT_EQ(ini_removefile((dir_ / "missing" / "nvram.ini").c_str()), 1);
}

}  // namespace
