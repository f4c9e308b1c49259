// The write of the settings file (gateconf's and gatewayform's): a write held
// up after it copied the file (a stalled flash, a stopped process) that finds
// the file removed meanwhile, as a factory reset does, fails and puts no copy
// of the old settings back; a save that returned survives a power cut whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "power_cut_model.h"
#include "settings_write.h"
#include "stop_at_new_file.h"

namespace {

using std::chrono::steady_clock;

// The child's wait status once it stopped or ended, waiting up to 30 s; -1
// (the child killed) when neither happened.
int wait_for(pid_t child, int options) {
  const auto deadline = steady_clock::now() + std::chrono::seconds(30);
  while (steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG | options) == child) {
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return -1;
}

TEST(SettingsWriteTest, FileRemovedWhileTheWriteWasHeldUpStaysRemoved) {
  std::string pattern = (std::filesystem::temp_directory_path() / "gateconf-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path folder = pattern;
  const std::filesystem::path file = folder / "nvram.ini";
  std::ofstream(file) << "[IPsec]\npsk=old-key\n";

  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    inifile_testing::stop_when_making_the_new_file = true;
    const gatesettings::WriteResult written = gatesettings::write_serial_record(
        file.c_str(), R"("0","9600","8","0","1","0","0","1","0.0.0.0","4001")");
    ::_exit(written.ok ? 0 : written.error == ENOENT ? 1 : 2);
  }
  const int stopped = wait_for(writer, WUNTRACED);
  ASSERT_TRUE(stopped != -1 && WIFSTOPPED(stopped));
  // The reset's removal, as one that gave up waiting for the lock makes it.
  std::filesystem::remove(file);
  ::kill(writer, SIGCONT);

  const int ended = wait_for(writer, 0);
  ASSERT_TRUE(ended != -1 && WIFEXITED(ended));
  EXPECT_EQ(WEXITSTATUS(ended), 1) << "0: the old settings came back; 2: another error";
  EXPECT_FALSE(std::filesystem::exists(file));
  std::set<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    left.insert(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::set<std::string>{".nvram.ini.lock"}) << "a copy was left beside it";
  std::filesystem::remove_all(folder);
}

TEST(SettingsWriteTest, ASaveThatReturnedSurvivesAPowerCut) {
  std::string pattern = (std::filesystem::temp_directory_path() / "gateconf-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path folder = pattern;
  const std::string file = folder / "nvram.ini";
  for (const bool had_file : {false, true}) {
    const inifile_testing::PowerCutModel model(folder);
    const gatesettings::WriteResult written = gatesettings::write_serial_record(
        file.c_str(), R"("0","9600","8","0","1","0","0","1","0.0.0.0","4001")");
    ASSERT_TRUE(written.ok) << std::strerror(written.error);
    const inifile_testing::AfterCut after = model.after_cut(file);
    EXPECT_EQ(after, inifile_testing::AfterCut::whole)
        << (had_file ? "a file replaced: " : "a new file: ") << to_string(after);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
