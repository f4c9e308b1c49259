#include "settings_write.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "record_edit.h"
#include "unique_fd.h"

namespace gateconf {

namespace {

// A settings file is a few KiB; these bound what gateconf rewrites.
constexpr std::size_t max_file = std::size_t{256} * 1024;
std::array<char, max_file> old_text;
std::array<char, max_file + 1024> new_text;

// The name the INI library gives its new files, ".<name>.new-XXXXXX": a copy
// left by a writer cut short is removed by the next writer, and by a factory
// reset, as the library's own are.
constexpr std::string_view new_prefix = ".";
constexpr std::string_view new_suffix = ".new-XXXXXX";
// Writers of the file take turns on the INI library's lock file beside it,
// ".<name>.lock": a lock of gateconf's own would let a form save land
// between gateconf's read and its rename, and be lost.
constexpr std::string_view lock_suffix = ".lock";

template <typename Call>
auto retry_eintr(Call call) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) {
      return result;
    }
  }
}

// Polled, so that a writer that hangs holding the lock makes this fail after
// 10 s instead of waiting for ever.
bool take_lock(int lock) {
  constexpr timespec pause{0, 5'000'000};
  const std::time_t deadline = std::time(nullptr) + 10;
  for (;;) {
    if (::flock(lock, LOCK_EX | LOCK_NB) == 0) {
      return true;
    }
    if ((errno != EWOULDBLOCK && errno != EINTR) || std::time(nullptr) > deadline) {
      return false;
    }
    ::nanosleep(&pause, nullptr);
  }
}

bool read_all(int fd, std::size_t& size) {
  size = 0;
  for (;;) {
    if (size == old_text.size()) {
      errno = EFBIG;
      return false;
    }
    const ssize_t got =
        retry_eintr([&] { return ::read(fd, &old_text[size], old_text.size() - size); });
    if (got < 0) {
      return false;
    }
    if (got == 0) {
      return true;
    }
    size += static_cast<std::size_t>(got);
  }
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t put = retry_eintr([&] { return ::write(fd, text.data(), text.size()); });
    if (put < 0) {
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

// One write of the file: the steps fail with errno set.
class Rewrite {
 public:
  Rewrite() = default;
  Rewrite(const Rewrite&) = delete;
  Rewrite& operator=(const Rewrite&) = delete;
  ~Rewrite() {
    if (new_exists_) {
      ::unlink(new_path_.data());
    }
  }

  bool run(const char* path, std::string_view record, bool& created) {
    return resolve(path) && open_folder() && open_lock() && take_lock(lock_.get()) &&
           open_current(created) && make_new() && fill(record) && commit();
  }

 private:
  // The file itself, through a symbolic link: its target is rewritten.
  bool resolve(const char* path) {
    struct stat link {};
    const std::size_t length = std::strlen(path);
    if (::lstat(path, &link) == 0 && S_ISLNK(link.st_mode)) {
      if (::realpath(path, path_.data()) == nullptr) {
        return false;
      }
    } else if (length < path_.size()) {
      std::memcpy(path_.data(), path, length + 1);
    } else {
      errno = ENAMETOOLONG;
      return false;
    }
    const char* slash = std::strrchr(path_.data(), '/');
    base_at_ = slash == nullptr ? 0 : static_cast<std::size_t>(slash - path_.data()) + 1;
    return true;
  }

  bool open_folder() {
    std::array<char, PATH_MAX> folder{};
    if (base_at_ == 0) {
      folder[0] = '.';
    } else {
      std::memcpy(folder.data(), path_.data(), base_at_);
      folder[base_at_ > 1 ? base_at_ - 1 : 1] = '\0';  // keep "/" for the root folder
    }
    folder_ = UniqueFd(::open(folder.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folder_.ok();
  }

  // As the INI library opens it: created 0600, the writer's own, no link
  // followed.
  bool open_lock() {
    const std::string_view base{path_.data() + base_at_};
    std::array<char, NAME_MAX + 1> name{};
    if (new_prefix.size() + base.size() + lock_suffix.size() >= name.size()) {
      errno = ENAMETOOLONG;
      return false;
    }
    char* out = name.data();
    out += new_prefix.copy(out, new_prefix.size());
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
      errno = EPERM;
      return false;
    }
    return true;
  }

  bool open_current(bool& created) {
    current_ = UniqueFd(::open(path_.data(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!current_.ok()) {
      created = errno == ENOENT;
      return created;
    }
    struct stat status {};
    if (::fstat(current_.get(), &status) != 0) {
      return false;
    }
    if (!S_ISREG(status.st_mode)) {
      errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
      return false;
    }
    mode_ = status.st_mode & 07777;
    owner_ = status.st_uid;
    group_ = status.st_gid;
    return read_all(current_.get(), old_size_);
  }

  bool make_new() {
    const std::string_view base{path_.data() + base_at_};
    if (base_at_ + new_prefix.size() + base.size() + new_suffix.size() + 1 > new_path_.size()) {
      errno = ENAMETOOLONG;
      return false;
    }
    char* out = new_path_.data();
    out += std::string_view{path_.data(), base_at_}.copy(out, base_at_);
    out += new_prefix.copy(out, new_prefix.size());
    out += base.copy(out, base.size());
    out += new_suffix.copy(out, new_suffix.size());
    *out = '\0';
    new_ = UniqueFd(::mkostemp(new_path_.data(), O_CLOEXEC));
    new_exists_ = new_.ok();
    return new_exists_;
  }

  bool fill(std::string_view record) {
    const Edit edit = replace_serial_record({old_text.data(), old_size_}, record, new_text);
    if (edit.outcome != EditOutcome::done) {
      errno = edit.outcome == EditOutcome::too_large ? EFBIG : EINVAL;
      return false;
    }
    return write_all(new_.get(), {new_text.data(), edit.size});
  }

  bool commit() {
    struct stat status {};
    // Only root may give a file away; otherwise it stays with the writer.
    if (current_.ok() && ::fstat(new_.get(), &status) == 0 &&
        (status.st_uid != owner_ || status.st_gid != group_)) {
      const int given = ::fchown(new_.get(), owner_, group_);
      static_cast<void>(given);
    }
    if (retry_eintr([&] { return ::fsync(new_.get()); }) != 0 ||
        std::rename(new_path_.data(), path_.data()) != 0) {
      return false;
    }
    new_exists_ = false;
    // The file's mode only once it is the file: a copy left behind stays 0600.
    return ::fchmod(new_.get(), mode_) == 0 &&
           retry_eintr([&] { return ::fsync(new_.get()); }) == 0 && new_.close() &&
           retry_eintr([&] { return ::fsync(folder_.get()); }) == 0;
  }

  std::array<char, PATH_MAX> path_{};
  std::array<char, PATH_MAX> new_path_{};
  std::size_t base_at_ = 0;
  std::size_t old_size_ = 0;
  UniqueFd folder_;
  UniqueFd lock_;
  UniqueFd current_;
  UniqueFd new_;
  bool new_exists_ = false;
  mode_t mode_ = 0600;
  uid_t owner_ = 0;
  gid_t group_ = 0;
};

}  // namespace

WriteResult write_serial_record(const char* path, std::string_view record) {
  WriteResult result;
  Rewrite rewrite;
  result.ok = rewrite.run(path, record, result.created);
  result.error = result.ok ? 0 : errno;
  return result;
}

}  // namespace gateconf
