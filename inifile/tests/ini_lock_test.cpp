// The lock writers take turns on, and a factory reset that a writer held up
// past the lock wait must not be undone by that writer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ini_fixture.h"
#include "stop_at_new_file.h"

namespace {

using std::chrono::steady_clock;

// Waits up to `limit` until the child has stopped (true) or ended (false).
bool wait_stopped(pid_t pid, steady_clock::duration limit) {
  const auto deadline = steady_clock::now() + limit;
  while (steady_clock::now() < deadline) {
    int status = 0;
    const pid_t got = ::waitpid(pid, &status, WNOHANG | WUNTRACED);
    if (got == pid) {
      return WIFSTOPPED(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The exit status of the child, waiting up to `limit`; -1 when it did not end.
int wait_exit(pid_t pid, steady_clock::duration limit) {
  const auto deadline = steady_clock::now() + limit;
  while (steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

// A writer stopped after opening the old file holds the lock past the 10 s a
// factory reset waits for it; the reset then removes the file anyway. When
// the writer goes on, its copy of the old settings, key included, must not
// come back: its write fails instead.
TEST_F(IniFileTest, ResetIsNotUndoneByAWriterHeldUpPastTheLockWait) {
  write_file("[IPsec]\npsk=old-key\n");
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    inifile_testing::stop_when_making_the_new_file = true;
    ::_exit(ini_puts("IPsec", "rip", "10.0.0.1", path_.c_str()) == 1 ? 0 : 1);
  }
  ASSERT_TRUE(wait_stopped(writer, std::chrono::seconds(30)));

  EXPECT_EQ(ini_removefile(path_.c_str()), 1);  // waits its 10 s, then removes
  EXPECT_FALSE(std::filesystem::exists(path_));
  ::kill(writer, SIGCONT);

  EXPECT_EQ(wait_exit(writer, std::chrono::seconds(30)), 1) << "the held-up write succeeded";
  EXPECT_FALSE(std::filesystem::exists(path_)) << read_file();
  EXPECT_EQ(stray_files(), "");
  // The next save starts a new file.
  EXPECT_EQ(ini_puts("IPsec", "rip", "10.0.0.2", path_.c_str()), 1);
  EXPECT_EQ(read_file(), "[IPsec]\nrip=10.0.0.2\n");
}

// Anyone who can open the folder can lock it, so the lock is a file of its
// own that only its owner can open: a lock held on the folder holds up no
// writer.
TEST_F(IniFileTest, LockIsAPrivateFileNotTheFolder) {
  write_file("[IPsec]\npsk=old\n");
  const int folder = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(::flock(folder, LOCK_EX), 0);
  EXPECT_EQ(ini_puts("IPsec", "psk", "new", path_.c_str()), 1);
  ::close(folder);
  EXPECT_EQ(get("IPsec", "psk"), "new");

  const std::filesystem::path lock = dir_ / ".nvram.ini.lock";
  struct stat status {};
  ASSERT_EQ(::lstat(lock.c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(status.st_uid, ::geteuid());

  // One left wider by an older writer is narrowed.
  ASSERT_EQ(::chmod(lock.c_str(), 0666), 0);
  EXPECT_EQ(ini_puts("IPsec", "psk", "newer", path_.c_str()), 1);
  ASSERT_EQ(::lstat(lock.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
}

// A link planted in the lock file's place is not followed: the write fails
// and the file it points to is neither made nor touched.
TEST_F(IniFileTest, LinkInPlaceOfTheLockIsNotFollowed) {
  write_file("[IPsec]\npsk=old\n");
  const std::filesystem::path target = dir_ / "elsewhere";
  std::filesystem::create_symlink(target, dir_ / ".nvram.ini.lock");
  EXPECT_EQ(ini_puts("IPsec", "psk", "new", path_.c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_EQ(read_file(), "[IPsec]\npsk=old\n");

  std::ofstream(target) << "x";
  EXPECT_EQ(ini_puts("IPsec", "psk", "new", path_.c_str()), 0);
  EXPECT_EQ(read_file(), "[IPsec]\npsk=old\n");
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "x");
}

// Some devices keep the settings file on another partition behind a link.
// A save through the link (relative, absolute, or a chain of links) writes
// the file it leads to, with the lock beside that file, so it takes turns
// with writers that use the file's own path; the links stay. A factory reset
// through the link removes the file, not the link, and the next save makes
// the file again where the link leads.
TEST_F(IniFileTest, SavesAndResetsThroughALinkReachTheFileItLeadsTo) {
  const std::filesystem::path flash = dir_ / "flash";
  const std::filesystem::path file = flash / "nvram.ini";
  const auto contents = [&] {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const auto names_in = [](const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  };
  struct Link {
    const char* name;    // in the test's folder
    std::string target;  // the link's text
  };
  const struct {
    const char* what;
    std::vector<Link> links;
  } cases[] = {
      {"relative", {{"nvram.ini", "flash/nvram.ini"}}},
      {"absolute", {{"nvram.ini", file.string()}}},
      {"chain", {{"nvram.ini", "hop"}, {"hop", "flash/nvram.ini"}}},
  };
  for (const auto& [what, links] : cases) {
    SCOPED_TRACE(what);
    std::filesystem::remove_all(flash);
    std::filesystem::create_directory(flash);
    for (const Link& link : links) {
      std::filesystem::remove(dir_ / link.name);
      std::filesystem::create_symlink(link.target, dir_ / link.name);
    }
    std::ofstream(file) << "[IPsec]\npsk=old\n";

    ASSERT_EQ(ini_puts("IPsec", "psk", "new", path_.c_str()), 1);
    EXPECT_TRUE(std::filesystem::is_symlink(path_));
    EXPECT_EQ(contents(), "[IPsec]\npsk=new\n");
    EXPECT_EQ(names_in(flash), (std::set<std::string>{".nvram.ini.lock", "nvram.ini"}));
    EXPECT_EQ(names_in(dir_).count(".nvram.ini.lock"), 0u);

    ASSERT_EQ(ini_removefile(path_.c_str()), 1);
    EXPECT_TRUE(std::filesystem::is_symlink(path_));
    EXPECT_FALSE(std::filesystem::exists(file));

    ASSERT_EQ(ini_puts("IPsec", "psk", "after-reset", path_.c_str()), 1);
    EXPECT_TRUE(std::filesystem::is_symlink(path_));
    EXPECT_EQ(contents(), "[IPsec]\npsk=after-reset\n");
  }
}

}  // namespace
