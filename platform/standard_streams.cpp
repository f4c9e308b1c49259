#include "standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

namespace standard_streams {

bool ensure_open() {
  // open() takes the lowest free number: each round fills the lowest closed
  // one of 0 to 2, and the first number above 2 shows that all three are open.
  // Not close-on-exec: the programs' shell commands inherit them as well.
  for (;;) {
    const int fd = ::open("/dev/null", O_RDWR);
    if (fd < 0) {
      return false;
    }
    if (fd > STDERR_FILENO) {
      ::close(fd);
      return true;
    }
  }
}

}  // namespace standard_streams
