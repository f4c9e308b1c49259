#include "confirmation_page.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <span>
#include <string_view>

#include "daemon_exports.h"
#include "write_all.h"

namespace tunnelform {
namespace {

class InputFile {
 public:
  explicit InputFile(const char* path) : fd_(::open(path, O_RDONLY | O_CLOEXEC)) {}
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  [[nodiscard]] bool is_open() const { return fd_ >= 0; }
  // Reads up to buf.size() bytes: the count, 0 at the end, -1 on an error.
  ssize_t read(std::span<char> buf) const {
    while (true) {
      const ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n >= 0 || errno != EINTR) {
        return n;
      }
    }
  }

 private:
  int fd_;
};

// Writes everything or nothing more: once the web server stops taking the
// page, the rest of it is skipped.
class PageOutput {
 public:
  explicit PageOutput(int fd) : fd_(fd) {}

  void write(std::string_view text) {
    if (ok_) {
      ok_ = webform::write_all(fd_, text);
    }
  }

  // Copies an open page file to the end. A read error ends the copy.
  void copy(const InputFile& file) {
    std::array<char, 16384> buf;
    while (ok_) {
      const ssize_t n = file.read(buf);
      if (n <= 0) {
        return;
      }
      write({buf.data(), static_cast<std::size_t>(n)});
    }
  }

 private:
  int fd_;
  bool ok_ = true;
};

long long size_of(const char* path) {
  struct stat status {};
  if (::stat(path, &status) != 0) {
    return -1;
  }
  return static_cast<long long>(status.st_size);
}

}  // namespace

void write_cgi_header(int out_fd) {
  PageOutput out{out_fd};
  out.write(cgi_header);
}

void write_confirmation_page(int out_fd, const char* header_path, const char* footer_path,
                             bool saved, bool until_power_off) {
  ORLUNE_printf("fstatus.st_size %lld", size_of(header_path));
  PageOutput out{out_fd};
  out.write(cgi_header);
  {
    const InputFile header{header_path};
    if (!header.is_open()) {
      return;
    }
    out.copy(header);
  }
  out.write(form_open);
  out.write(saved ? saved_line : not_saved_line);
  if (saved && until_power_off) {
    out.write(until_power_off_line);
  }
  out.write(form_close);
  const InputFile footer{footer_path};
  if (footer.is_open()) {
    out.copy(footer);
  }
}

}  // namespace tunnelform
