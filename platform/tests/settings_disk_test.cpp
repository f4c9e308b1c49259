// The settings partition's presence: the decision from what stat() saw, and
// the lookup on a simulated device root with and without the marker.
#include "settings_disk.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

// Each row's facts are, in order: marker present, folder device, folder inode, parent device,
// parent inode.
TEST(SettingsDisk, JudgeMounted) {
  struct Row {
    const char* what;
    settings_disk::FolderFacts facts;
    bool mounted;
  };
  // A marker wins on its own. Without one, a different device or equal inodes mean mounted, and
  // the same device with different inodes means a plain folder.
  const Row rows[] = {
      {"marker, same file system as its parent", {true, 5, 10, 5, 2}, true},
      {"no marker, a mount point", {false, 9, 2, 5, 10}, true},
      {"no marker, the root itself", {false, 5, 2, 5, 2}, true},
      {"no marker, a plain folder", {false, 5, 10, 5, 2}, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(settings_disk::judge_mounted(row.facts), row.mounted) << row.what;
  }
}

TEST(SettingsDisk, MarkerOnASimulatedRoot) {
  // The process id keeps parallel runs apart, and the blank in the name exercises paths with
  // spaces.
  const fs::path root = fs::temp_directory_path() / ("settings disk " + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "media/realroot");
  const char* old = std::getenv("DEVICE_ROOT");
  // The previous DEVICE_ROOT is restored at the end, so later tests see the environment as it was.
  const std::optional<std::string> saved =
      old != nullptr ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("DEVICE_ROOT", root.c_str(), 1);

  // A fresh temporary folder sits on the same file system as its parent and is not a root, so only
  // the marker can make it count.
  EXPECT_FALSE(settings_disk::mounted()) << "a plain folder without the marker";
  std::ofstream(root / "media/realroot/.settings-partition").close();
  EXPECT_TRUE(settings_disk::mounted());
  fs::remove_all(root / "media/realroot");
  // stat succeeds on the file but S_ISDIR fails, so mounted answers false.
  std::ofstream(root / "media/realroot").close();
  EXPECT_FALSE(settings_disk::mounted()) << "a file where the folder should be";

  if (saved) {
    ::setenv("DEVICE_ROOT", saved->c_str(), 1);
  } else {
    ::unsetenv("DEVICE_ROOT");
  }
  fs::remove_all(root);
}

}  // namespace
