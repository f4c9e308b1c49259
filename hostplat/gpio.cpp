// GPIO lines through the Linux sysfs layout: /sys/class/gpio/gpioN/value holds
// "0" or "1". On a PC the files live under the simulated device root.
//
// Opens and reads never wait: a value file that is something else (a FIFO
// with no writer, or one that has nothing to say) fails the call instead of
// holding the caller, whose loop drives the LED and watches the button.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>

#include "device_path.h"
#include "host_io.h"
#include "orlune.h"

namespace {

// The value file of line `line` (0 or more), resolved under the device root.
device::Path value_file(int line) {
  std::array<char, 64> text{};
  // Fits: the line number has at most 11 characters.
  (void)std::snprintf(text.data(), text.size(), "/sys/class/gpio/gpio%d/value", line);
  return device::Path{text.data()};
}

}  // namespace

extern "C" int getgpio(int line) {
  if (line < 0) {
    return -1;
  }
  const device::Path path = value_file(line);
  if (!path.ok()) {
    return -1;
  }
  const UniqueFd fd{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (!fd.ok()) {
    return -1;
  }
  std::array<char, 1> level{};
  if (hostplat::read_full(fd.get(), level) != 1 || (level[0] != '0' && level[0] != '1')) {
    return -1;
  }
  return level[0] - '0';
}

extern "C" int setgpio(int line, int level) {
  if (line < 0 || (level != 0 && level != 1)) {
    return -1;
  }
  const device::Path path = value_file(line);
  if (!path.ok()) {
    return -1;
  }
  // No O_CREAT: a line that is not exported has no value file to drive.
  // No O_TRUNC either: the new level is written over the old one and only then
  // is anything longer cut off, so a reader of the file (a person watching the
  // LED, a test) never finds it empty between the two steps, as with sysfs.
  const UniqueFd fd{::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)};
  if (!fd.ok()) {
    return -1;
  }
  const std::array<char, 2> text{level == 0 ? '0' : '1', '\n'};
  if (!hostplat::write_all(fd.get(), text)) {
    return -1;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_size > static_cast<off_t>(text.size())) {
    return ::ftruncate(fd.get(), static_cast<off_t>(text.size())) == 0 ? 0 : -1;
  }
  return 0;
}
