// Replaces a file so that a crash or power cut at any moment leaves either the
// old file or the new one, never a torn one, and so that writers in separate
// processes take turns:
//   1. lock the lock file ".name.lock" beside the file (flock), which outlives
//      the rename of the file itself; it is created 0600 and must belong to
//      the writer. A lock not had within 10 s is a failure;
//   2. open the current file and create the new one beside it (mkstemp, 0600);
//   3. the caller writes the new content;
//   4. give it the old file's owner, fsync, check that the file at the path
//      is still the one copied (a removal that did not wait for a writer held
//      up past the lock wait must stay a removal), rename it over the old one,
//      give it the old file's owner bits (0600 for a new file; group and
//      others never get any), fsync the folder so the rename holds.
// New files left by a writer that was killed are removed by the next one.
#pragma once

#include <sys/types.h>

#include <array>
#include <climits>

#include "fd_io.h"

namespace ini {

class FileUpdate {
 public:
  FileUpdate() = default;
  FileUpdate(const FileUpdate&) = delete;
  FileUpdate& operator=(const FileUpdate&) = delete;
  // Removes the new file unless commit() put it in place; unlocks.
  ~FileUpdate();

  // Steps 1 and 2; false when the folder, the current file or the new file
  // cannot be used (the current file must be a regular file when present).
  bool begin(const char* path);
  // The current file open for reading, or -1 when there is none yet.
  int current_fd() const { return current_.get(); }
  // The new file, open for writing.
  int new_fd() const { return new_.get(); }
  // Step 4.
  bool commit();

  // Instead of begin(): removes the file and every new file left beside it,
  // under the lock, so that no writer busy meanwhile puts a copy back. Waits
  // for the lock as long as begin() does, then removes regardless. True when
  // the file is gone.
  bool remove(const char* path);

 private:
  bool split_path(const char* path);
  bool open_folder();
  bool open_lock();
  bool lock();
  [[nodiscard]] bool current_is_still_the_file() const;
  void remove_stale_files();

  std::array<char, PATH_MAX> path_{};
  std::array<char, PATH_MAX> new_path_{};
  std::size_t base_at_ = 0;  // where the file's name starts in path_
  UniqueFd folder_;
  UniqueFd lock_;
  UniqueFd current_;
  UniqueFd new_;
  bool new_exists_ = false;
  mode_t mode_ = 0600;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  uid_t owner_ = 0;
  gid_t group_ = 0;
};

// Opens a regular file for reading: a valid descriptor, or an invalid one with
// errno telling why (EINVAL for something other than a regular file).
UniqueFd open_regular_file(const char* path);

}  // namespace ini
