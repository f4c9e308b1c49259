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
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include "ini_file.h"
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
  // The page's save of the record and [Link] keys at once.
  const ini::Entry keys[] = {{"Link", "packet_end_ms", "auto"}};
  const inifile_testing::PowerCutModel model(folder);
  const gatesettings::WriteResult written = gatesettings::write_settings_change(
      file.c_str(), R"("0","9600","8","0","1","0","0","1","0.0.0.0","4002")", keys);
  ASSERT_TRUE(written.ok) << std::strerror(written.error);
  EXPECT_EQ(model.after_cut(file), inifile_testing::AfterCut::whole);
  std::filesystem::remove_all(folder);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The record and the keys in one update leave exactly the file that
// ini_putkeys followed by the record's writer leave, whatever the file held.
TEST(SettingsWriteTest, RecordAndKeysInOneUpdateAsTheTwoWritersLeaveThem) {
  std::string pattern = (std::filesystem::temp_directory_path() / "gateconf-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path folder = pattern;
  const std::filesystem::path one = folder / "one.ini";
  const std::filesystem::path two = folder / "two.ini";
  constexpr std::string_view record = R"("0","9600","8","0","1","0","0","1","0.0.0.0","4002")";
  const char* const files[] = {
      nullptr,  // no file yet
      "[WAN]\nmode=1\n",
      "; kept\n[Serial]\n; about the record\n\"1\",\"2400\"\n\n[Link]\npacket_size=512\n"
      "[Web]\nnames=gw\n",
      "[Link]\r\npacket_end_ms=5\r\nhalf_close_grace_ms=900\r\n[Serial]\r\n\"0\"\r\n",
      "[Serial]\n\"0\"",  // no line end at the end
  };
  const ini::Entry keys[] = {{"Link", "packet_end_ms", "auto"},
                             {"Link", "half_close_grace_ms", "3000"}};
  const char* const key_names[] = {"packet_end_ms", "half_close_grace_ms"};
  const char* const key_values[] = {"auto", "3000"};
  for (const char* file : files) {
    for (const int what : {0, 1, 2}) {  // the record, the keys, both
      const bool with_record = what != 1;
      const bool with_keys = what != 0;
      for (const auto& path : {one, two}) {
        std::filesystem::remove(path);
        if (file != nullptr) {
          std::ofstream(path, std::ios::binary) << file;
        }
      }
      const gatesettings::WriteResult written = gatesettings::write_settings_change(
          one.c_str(), with_record ? record : std::string_view{},
          with_keys ? std::span<const ini::Entry>(keys) : std::span<const ini::Entry>{});
      ASSERT_TRUE(written.ok) << std::strerror(written.error);
      EXPECT_EQ(written.created, file == nullptr);
      if (with_keys) {
        ASSERT_EQ(ini_putkeys("Link", key_names, key_values, 2, two.c_str()), 1);
      }
      if (with_record) {
        ASSERT_TRUE(gatesettings::write_serial_record(two.c_str(), record).ok);
      }
      EXPECT_EQ(read_file(one), read_file(two))
          << (file != nullptr ? file : "(no file)") << " with " << what;
    }
  }
  // Nothing to store is no write, and makes no file.
  std::filesystem::remove(one);
  const gatesettings::WriteResult nothing =
      gatesettings::write_settings_change(one.c_str(), {}, {});
  EXPECT_FALSE(nothing.ok);
  EXPECT_FALSE(std::filesystem::exists(one));
  std::filesystem::remove_all(folder);
}

}  // namespace
