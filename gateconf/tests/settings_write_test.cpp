// gateconf's write of the "Serial" record takes turns with the INI library's
// writers (the web form's save) on their lock file: a save that lands while
// gateconf waits is kept, not overwritten by a copy read before it.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "settings_write.h"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::string& path, const std::string& text) {
  const std::string copy = path + ".tmp";
  std::ofstream(copy) << text;
  ASSERT_EQ(std::rename(copy.c_str(), path.c_str()), 0);
}

TEST(SettingsWrite, WaitsForTheIniLibrarysLockAndKeepsWhatWasSavedMeanwhile) {
  std::string folder = "/tmp/gateconf-lock-XXXXXX";
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  const std::string path = folder + "/nvram.ini";
  write_file(path, "[Serial]\n\"0\",\"9600\"\n[WAN]\nmode=1\n");

  // Another writer holds the lock, as the library does for a save.
  const int lock = ::open((folder + "/.nvram.ini.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  gateconf::WriteResult result;
  std::thread gateconf(
      [&] { result = gateconf::write_serial_record(path.c_str(), "\"1\",\"115200\""); });
  // Time for gateconf to reach the lock; its write must not land meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  write_file(path, "[Serial]\n\"0\",\"9600\"\n[WAN]\nmode=1\n[IPsec]\npsk=saved meanwhile\n");
  ASSERT_EQ(::flock(lock, LOCK_UN), 0);
  gateconf.join();
  ::close(lock);

  EXPECT_TRUE(result.ok);
  EXPECT_EQ(read_file(path),
            "[Serial]\n\"1\",\"115200\"\n[WAN]\nmode=1\n[IPsec]\npsk=saved meanwhile\n");
  std::remove(path.c_str());
  std::remove((folder + "/.nvram.ini.lock").c_str());
  ::rmdir(folder.c_str());
}

}  // namespace
