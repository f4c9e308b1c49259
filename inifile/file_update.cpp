#include "file_update.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

namespace ini {

namespace {

// The name of a new file beside "name" is ".name.new-XXXXXX".
constexpr std::string_view new_prefix = ".";
constexpr std::string_view new_suffix = ".new-XXXXXX";
constexpr std::size_t random_part = 6;
// The lock file beside "name" is ".name.lock".
constexpr std::string_view lock_prefix = ".";
constexpr std::string_view lock_suffix = ".lock";

// Layout of a getdents64 record (the libc wrapper is too recent for some
// devices): 64-bit inode, 64-bit offset, 16-bit record length, type, name.
constexpr std::size_t record_length_at = 16;
constexpr std::size_t record_name_at = 19;

template <typename Call>
int retry_eintr(Call call) {
  int result = 0;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

bool is_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

UniqueFd open_regular_file(const char* path) {
  // O_NONBLOCK so a FIFO in its place cannot hang us; no effect on a file.
  UniqueFd fd(::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.ok()) {
    return fd;
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) {
    return UniqueFd();
  }
  if (!S_ISREG(status.st_mode)) {
    errno = EINVAL;
    return UniqueFd();
  }
  return fd;
}

FileUpdate::~FileUpdate() {
  if (new_exists_) {
    ::unlink(new_path_.data());
  }
}

bool FileUpdate::split_path(const char* path) {
  const std::string_view whole(path);
  const std::size_t slash = whole.rfind('/');
  base_at_ = slash == std::string_view::npos ? 0 : slash + 1;
  std::string_view base = whole;
  base.remove_prefix(base_at_);  // base_at_ is at most the length
  if (base.empty() || base == "." || base == "..") {
    return false;
  }
  if (whole.size() + new_prefix.size() + new_suffix.size() + 1 > new_path_.size()) {
    return false;
  }
  whole.copy(path_.data(), whole.size());
  path_[whole.size()] = '\0';
  // The same folder, so that the rename stays within one file system.
  char* out = new_path_.data();
  out += whole.copy(out, base_at_);
  out += new_prefix.copy(out, new_prefix.size());
  out += base.copy(out, base.size());
  out += new_suffix.copy(out, new_suffix.size());
  *out = '\0';
  return true;
}

bool FileUpdate::open_folder() {
  std::array<char, PATH_MAX> folder{};
  if (base_at_ == 0) {
    folder[0] = '.';
  } else {
    std::memcpy(folder.data(), path_.data(), base_at_);
    if (base_at_ > 1) {
      folder[base_at_ - 1] = '\0';  // keep "/" for the root folder
    }
  }
  folder_ = UniqueFd(::open(folder.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return folder_.ok();
}

bool FileUpdate::open_lock() {
  // The file itself is replaced by each writer, so the lock lives in a file
  // of its own beside it, ".name.lock". Only its owner (root on the device)
  // can open it: a lock anyone could take would let any local user hold up
  // every save. A link planted in its place is not followed.
  const std::string_view base(path_.data() + base_at_);
  std::array<char, NAME_MAX + 1> name{};
  if (lock_prefix.size() + base.size() + lock_suffix.size() >= name.size()) {
    errno = ENAMETOOLONG;
    return false;
  }
  char* out = name.data();
  out += lock_prefix.copy(out, lock_prefix.size());
  out += base.copy(out, base.size());
  lock_suffix.copy(out, lock_suffix.size());
  lock_ =
      UniqueFd(::openat(folder_.get(), name.data(),
                        O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600));
  if (!lock_.ok()) {
    return false;
  }
  struct stat status {};
  if (::fstat(lock_.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_uid != ::geteuid()) {
    lock_ = UniqueFd();
    errno = EPERM;
    return false;
  }
  // One made by an older writer under a loose umask is narrowed.
  return (status.st_mode & 07777) == 0600 || ::fchmod(lock_.get(), 0600) == 0;
}

bool FileUpdate::lock() {
  // Polled, so that a holder that hangs (a stopped process) makes the caller
  // fail after lock_limit instead of waiting for ever. Writers hold the lock
  // for milliseconds.
  constexpr std::chrono::seconds lock_limit{10};
  constexpr timespec pause{0, 5'000'000};
  const auto deadline = std::chrono::steady_clock::now() + lock_limit;
  for (;;) {
    if (::flock(lock_.get(), LOCK_EX | LOCK_NB) == 0) {
      return true;
    }
    if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    ::nanosleep(&pause, nullptr);
  }
}

void FileUpdate::remove_stale_files() {
  // Under the lock no other writer is busy, so every new file found here was
  // left by one that died before its rename.
  const std::string_view base(path_.data() + base_at_);
  const std::size_t name_length = new_prefix.size() + base.size() + new_suffix.size();
  alignas(8) std::array<char, 4096> records{};
  for (;;) {
    const long got = ::syscall(SYS_getdents64, folder_.get(), records.data(), records.size());
    if (got <= 0) {
      return;
    }
    for (long at = 0; at < got;) {
      const char* record = records.data() + at;
      std::uint16_t length = 0;
      std::memcpy(&length, record + record_length_at, sizeof length);
      if (length == 0) {
        return;
      }
      at += length;
      const char* const entry_name = record + record_name_at;
      const std::string_view name(entry_name);
      if (name.size() != name_length || !name.starts_with(new_prefix)) {
        continue;
      }
      std::string_view rest = name;
      rest.remove_prefix(new_prefix.size());  // name starts with it
      if (!rest.starts_with(base)) {
        continue;
      }
      rest.remove_prefix(base.size());
      std::string_view fixed = new_suffix;
      fixed.remove_suffix(random_part);
      if (!rest.starts_with(fixed)) {
        continue;
      }
      rest.remove_prefix(fixed.size());
      bool random = true;
      for (const char c : rest) {
        random = random && is_alnum(c);
      }
      if (random) {
        ::unlinkat(folder_.get(), entry_name, 0);
      }
    }
  }
}

bool FileUpdate::begin(const char* path) {
  if (!split_path(path) || !open_folder() || !open_lock() || !lock()) {
    return false;
  }
  remove_stale_files();
  current_ = open_regular_file(path_.data());
  if (current_.ok()) {
    struct stat status {};
    if (::fstat(current_.get(), &status) != 0) {
      return false;
    }
    // The file holds the tunnel's pre-shared key: whatever the old file
    // allowed, the new one is for its owner alone.
    mode_ = status.st_mode & 0700;
    device_ = status.st_dev;
    inode_ = status.st_ino;
    owner_ = status.st_uid;
    group_ = status.st_gid;
  } else if (errno != ENOENT) {
    return false;
  }
  new_ = UniqueFd(::mkostemp(new_path_.data(), O_CLOEXEC));
  new_exists_ = new_.ok();
  return new_exists_;
}

bool FileUpdate::commit() {
  if (!new_exists_) {
    return false;
  }
  if (current_.ok()) {
    struct stat status {};
    // Only root may give a file away; otherwise it stays with us.
    if (::fstat(new_.get(), &status) == 0 && (status.st_uid != owner_ || status.st_gid != group_)) {
      const int given = ::fchown(new_.get(), owner_, group_);
      static_cast<void>(given);
    }
  }
  if (retry_eintr([&] { return ::fsync(new_.get()); }) != 0) {
    return false;
  }
  if (!current_is_still_the_file()) {
    return false;
  }
  if (::rename(new_path_.data(), path_.data()) != 0) {
    return false;
  }
  new_exists_ = false;
  // Only now, as it has become the file, does the copy get the file's mode:
  // a copy left behind by a writer cut short stays 0600, whatever the file
  // allows. fchmod is not subject to the umask, unlike mkstemp's mode.
  const bool moded = ::fchmod(new_.get(), mode_) == 0 &&
                     retry_eintr([&] { return ::fsync(new_.get()); }) == 0 && new_.close();
  // The rename lives in the folder; without this a power cut may undo it.
  return retry_eintr([&] { return ::fsync(folder_.get()); }) == 0 && moded;
}

bool FileUpdate::current_is_still_the_file() const {
  if (!current_.ok()) {
    return true;  // a new file: nothing was there to be removed
  }
  // A writer held up past the lock wait (a stopped process, a stalled flash)
  // may find that a factory reset removed or replaced the file it copied:
  // renaming the copy now would bring the old settings back.
  struct stat status {};
  return ::lstat(path_.data(), &status) == 0 && status.st_dev == device_ && status.st_ino == inode_;
}

bool FileUpdate::remove(const char* path) {
  if (!split_path(path)) {
    return false;
  }
  if (!open_folder()) {
    return errno == ENOENT;  // no folder, no file
  }
  // A writer that hangs holding the lock does not stop the removal; its
  // rename sees the file gone and puts nothing back.
  static_cast<void>(open_lock() && lock());
  remove_stale_files();
  if (::unlink(path_.data()) != 0 && errno != ENOENT) {
    return false;
  }
  // Gone whether or not this reaches the disk before a power cut.
  static_cast<void>(retry_eintr([&] { return ::fsync(folder_.get()); }));
  return true;
}

}  // namespace ini
