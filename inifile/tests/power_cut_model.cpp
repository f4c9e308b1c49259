/*
 * Records, while a PowerCutModel is alive, which files have unsynced writes, which renames
 * happened and whether the watched folder was synced after them, so that after_cut can judge what
 * a power cut would leave. The write, fsync, fdatasync and rename wrappers at the end call the
 * next definition that dlsym(RTLD_NEXT) finds, and only on success pass the descriptor or the
 * source inode to the note functions. All state lives in one function-local Watch guarded by its
 * mutex. The constructor resets it and sets on, the destructor clears on, and while on is false
 * the note functions record nothing.
 */
#include "power_cut_model.h"

#include <dlfcn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace inifile_testing {

namespace {

using Inode = std::pair<dev_t, ino_t>;

// One successful rename seen while watching; `to` is the destination path exactly as the caller
// passed it, so after_cut matches it by text only.
struct Rename {
  std::string to;
  Inode file;
  bool data_synced;    // the file held no unsynced data when it was renamed
  bool folder_synced;  // the folder was fsynced after the rename
};

struct Watch {
  std::atomic<bool> on{false};  // looked at before the lock: the hooks cost nothing when off
  std::mutex lock;
  Inode folder{};
  std::set<Inode> unsynced;  // files written since their last fsync
  // Every recorded rename in call order; after_cut reads it from the back.
  std::vector<Rename> renames;
};

Watch& watch() {
  // A function-local static is built on first use, so the wrappers can reach it even before any
  // model exists.
  static Watch the_watch;
  return the_watch;
}

// Fills inode with the device and inode number behind fd and reports whether it is a directory;
// returns false when fstat fails, and callers then note nothing.
bool inode_of_fd(int fd, Inode& inode, bool& folder) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    return false;
  }
  inode = {status.st_dev, status.st_ino};
  folder = S_ISDIR(status.st_mode);
  return true;
}

template <typename Function>
Function* real(const char* name) {
  return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

void note_write(int fd) {
  Watch& w = watch();
  if (!w.on) {
    return;
  }
  const std::lock_guard hold(w.lock);
  Inode inode;
  bool folder = false;
  // on is read again under the lock because the destructor may have turned it off between the
  // first check and taking the lock; folders never enter unsynced.
  if (w.on && inode_of_fd(fd, inode, folder) && !folder) {
    w.unsynced.insert(inode);
  }
}

void note_sync(int fd) {
  Watch& w = watch();
  if (!w.on) {
    return;
  }
  const std::lock_guard hold(w.lock);
  Inode inode;
  bool folder = false;
  if (!w.on || !inode_of_fd(fd, inode, folder)) {
    return;
  }
  if (!folder) {
    w.unsynced.erase(inode);
  } else if (inode == w.folder) {
    for (Rename& rename : w.renames) {
      rename.folder_synced = true;
    }
  }
}

// `file` (found before the rename) now has the name `to`.
void note_rename(const Inode& file, const char* to) {
  Watch& w = watch();
  const std::lock_guard hold(w.lock);
  if (w.on) {
    // data_synced is fixed at rename time, so a later fsync of the file does not change it.
    w.renames.push_back({to, file, w.unsynced.count(file) == 0, false});
  }
}

}  // namespace

const char* to_string(AfterCut after) {
  switch (after) {
    case AfterCut::unchanged:
      return "unchanged (the rename was not on the disk)";
    case AfterCut::whole:
      return "whole";
    case AfterCut::torn:
      return "torn (the new file's data was not on the disk before its rename)";
  }
  // Reached only for a value outside the enum's named members.
  return "?";
}

PowerCutModel::PowerCutModel(const std::string& folder) {
  struct stat status {};
  ::stat(folder.c_str(), &status);
  Watch& w = watch();
  const std::lock_guard hold(w.lock);
  w.folder = {status.st_dev, status.st_ino};
  // Clearing drops whatever an earlier model noted, so each model starts with no unsynced files
  // and no renames.
  w.unsynced.clear();
  w.renames.clear();
  // Set last, under the lock, so no hook sees a half-reset Watch.
  w.on = true;
}

PowerCutModel::~PowerCutModel() {
  Watch& w = watch();
  const std::lock_guard hold(w.lock);
  // The records stay until the next model's constructor clears them.
  w.on = false;
}

AfterCut PowerCutModel::after_cut(const std::string& file) const {
  Watch& w = watch();
  const std::lock_guard hold(w.lock);
  // The last rename onto the file that reached the disk decides.
  for (auto at = w.renames.rbegin(); at != w.renames.rend(); ++at) {
    // Example: with renames onto the file at records 1 and 3 and only record 1 folder-synced,
    // record 3 is skipped and record 1's data_synced decides.
    if (at->to == file && at->folder_synced) {
      return at->data_synced ? AfterCut::whole : AfterCut::torn;
    }
  }
  // No rename onto the file, or none followed by a sync of the folder.
  return AfterCut::unchanged;
}

}  // namespace inifile_testing

// The writers' calls land here first, then go on to the C library's.
extern "C" ssize_t write(int fd, const void* bytes, size_t count) {
  // The static pointer is looked up once, on the first call.
  static auto* const real_write = inifile_testing::real<ssize_t(int, const void*, size_t)>("write");
  const ssize_t done = real_write(fd, bytes, count);
  // Only a write that stored at least one byte marks the file; errno is saved so the caller still
  // sees what the real call left.
  if (done > 0) {
    const int saved = errno;
    inifile_testing::note_write(fd);
    errno = saved;
  }
  return done;
}

extern "C" int fsync(int fd) {
  static auto* const real_fsync = inifile_testing::real<int(int)>("fsync");
  const int done = real_fsync(fd);
  // A failed fsync leaves the file counted as unsynced.
  if (done == 0) {
    const int saved = errno;
    inifile_testing::note_sync(fd);
    errno = saved;
  }
  return done;
}

extern "C" int fdatasync(int fd) {
  static auto* const real_fdatasync = inifile_testing::real<int(int)>("fdatasync");
  const int done = real_fdatasync(fd);
  if (done == 0) {
    const int saved = errno;
    inifile_testing::note_sync(fd);  // a folder's entries count as its data
    errno = saved;
  }
  return done;
}

extern "C" int rename(const char* from, const char* to) noexcept {
  static auto* const real_rename = inifile_testing::real<int(const char*, const char*)>("rename");
  struct stat status {};
  // The source is looked up before the rename, since afterwards its name no longer leads to it;
  // lstat describes a symbolic link itself rather than its target.
  const bool found = ::lstat(from, &status) == 0;
  const int done = real_rename(from, to);
  // A rename whose source lstat could not find is not recorded.
  if (done == 0 && found) {
    const int saved = errno;
    inifile_testing::note_rename({status.st_dev, status.st_ino}, to);
    errno = saved;
  }
  return done;
}
