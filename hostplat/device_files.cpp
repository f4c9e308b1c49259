// Files of the device, every path resolved under the device root.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <span>

#include "device_path.h"
#include "host_io.h"
#include "orlune.h"

extern "C" int file2str(const char* path, char* buf, int size) {
  if (path == nullptr || buf == nullptr || size <= 0) {
    return -1;
  }
  const device::Path file{path};
  if (!file.ok()) {
    return -1;
  }
  const UniqueFd fd{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
  if (!fd.ok()) {
    return -1;
  }
  // The last byte stays for the terminating NUL.
  const ssize_t count =
      hostplat::read_full(fd.get(), std::span<char>{buf, static_cast<std::size_t>(size) - 1});
  if (count < 0) {
    return -1;
  }
  buf[count] = '\0';
  return static_cast<int>(count);
}

extern "C" int check_file_exist(const char* path) {
  if (path == nullptr) {
    return -1;
  }
  const device::Path file{path};
  struct stat info {};
  return file.ok() && ::stat(file.c_str(), &info) == 0 ? 0 : -1;
}

extern "C" int getfile_descript(const char* path, int flags) {
  if (path == nullptr) {
    return -1;
  }
  const device::Path file{path};
  if (!file.ok()) {
    return -1;
  }
  // The mode matters only when the caller asks to create the file.
  return ::open(file.c_str(), flags | O_CLOEXEC, 0600);
}
