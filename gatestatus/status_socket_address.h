// The status socket's address, for sergate's bind and gateconf's connect.
// A socket name holds at most 107 bytes; on a PC a deep DEVICE_ROOT makes the
// path longer, and the socket is then reached through a descriptor of its
// folder ("/proc/self/fd/N/sergate.sock"), which the kernel resolves as the
// folder itself.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include "device_path.h"
#include "unique_fd.h"

namespace gatestatus {

class StatusSocketAddress {
 public:
  StatusSocketAddress();
  StatusSocketAddress(const StatusSocketAddress&) = delete;
  StatusSocketAddress& operator=(const StatusSocketAddress&) = delete;
  ~StatusSocketAddress() = default;

  // False when the path does not fit even so (or its folder is missing).
  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
  [[nodiscard]] socklen_t size() const { return sizeof address_; }
  // The full path, for calls that take any length (lstat, unlink).
  [[nodiscard]] const char* path() const { return path_.c_str(); }

 private:
  device::Path path_;
  UniqueFd folder_;  // held while the address is used
  sockaddr_un address_{};
  bool ok_ = false;
};

}  // namespace gatestatus
