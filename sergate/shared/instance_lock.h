// One sergate per device. The first to start holds an flock on a lock file
// beside the status socket ("/run/sergate/sergate.lock" under DEVICE_ROOT, 0600,
// holding its PID) for as long as it runs; the kernel lets go of it when the
// process ends, however it ends, so a lock file left by a power cut or a kill
// is simply taken over. A second sergate on the same device root finds it
// taken and refuses to start, whatever serial port or data port it was given,
// and so never touches the first one's status socket.
#pragma once

#include <sys/types.h>

#include <span>
#include <string_view>

namespace instance_lock {

enum class Outcome {
  held,         // this process is the device's sergate
  taken,        // another sergate runs: `holder` is its PID (0 when unreadable)
  unavailable,  // the lock file cannot be made (no folder, read-only)
};

struct Result {
  Outcome outcome = Outcome::unavailable;
  pid_t holder = 0;
  int error = 0;  // unavailable: errno
};

// Takes the lock for the rest of the process's life.
Result take();

// The lock file's path beside a socket path ("….sock" -> "….lock"); false
// when it does not fit.
bool lock_path_for(std::string_view socket_path, std::span<char> out);

// The PID written in a lock file's text ("1234\n"); 0 when it holds none.
pid_t holder_in(std::string_view text);

}  // namespace instance_lock
