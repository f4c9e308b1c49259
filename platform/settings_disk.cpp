/*
 * Decides whether the settings partition is mounted by calling stat on its folder, the folder's
 * parent and the marker, all resolved under the device root, and passing what it saw to
 * judge_mounted.
 */
#include "settings_disk.h"

#include <sys/stat.h>

#include "device_path.h"

namespace settings_disk {

bool judge_mounted(const FolderFacts& facts) {
  if (facts.marker_present) {
    return true;
  }
  // A mount point: its own file system, or "/" itself (its parent is itself).
  return facts.folder_dev != facts.parent_dev || facts.folder_ino == facts.parent_ino;
}

bool mounted() {
  const device::Path folder_path{folder};
  const device::Path parent_path{"/media/realroot/.."};
  const device::Path marker_path{marker};
  struct stat folder_stat {};
  struct stat parent_stat {};
  struct stat marker_stat {};
  // A path that does not fit, a failed stat or a folder that is not a directory all answer false
  // before the marker is looked at.
  if (!folder_path.ok() || !parent_path.ok() || !marker_path.ok() ||
      ::stat(folder_path.c_str(), &folder_stat) != 0 ||
      ::stat(parent_path.c_str(), &parent_stat) != 0 || !S_ISDIR(folder_stat.st_mode)) {
    return false;
  }
  // A missing marker is not an error; the device and inode comparison then decides.
  const bool marker_present = ::stat(marker_path.c_str(), &marker_stat) == 0;
  return judge_mounted({marker_present, folder_stat.st_dev, folder_stat.st_ino, parent_stat.st_dev,
                        parent_stat.st_ino});
}

}  // namespace settings_disk
