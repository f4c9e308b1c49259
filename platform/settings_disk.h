// Whether the settings partition is mounted. The device keeps its settings
// file on a partition of its own, mounted on /media/realroot; when that
// partition is missing (a failed disk, a file system that would not mount),
// the folder is a plain one on the root file system, and everything written
// there is lost at power-off. The programs then still store a save, so a
// field device can be set right until someone replaces its disk, but every
// place a person looks says so (see docs/settings.md, "Without the settings
// partition").
#pragma once

#include <sys/types.h>

#include <string_view>

namespace settings_disk {

// The partition's mount point, and the marker file on the partition that
// tells it from the empty folder below (left there by whoever mounts it: the
// device's init; a simulated device root has it when its partition "is there").
inline constexpr std::string_view folder = "/media/realroot";
inline constexpr std::string_view marker = "/media/realroot/.settings-partition";

// What a person is told, in every program that stores or shows settings.
inline constexpr std::string_view until_power_off =
    "stored until power-off only: the settings partition (/media/realroot) is not mounted, "
    "so the settings are lost when the device is switched off or restarted";

// The decision, from what stat() saw: the marker is there, or the folder is
// a file system of its own (another device than its parent, or the root).
struct FolderFacts {
  bool marker_present;
  dev_t folder_dev;
  ino_t folder_ino;
  dev_t parent_dev;
  ino_t parent_ino;
};
bool judge_mounted(const FolderFacts& facts);

// The partition is mounted (looked up under the device root). A folder that
// cannot be examined counts as not mounted.
bool mounted();

}  // namespace settings_disk
