/*
 * Builds the status socket's sockaddr_un from the device path when the path fits sun_path with its
 * ending zero. Otherwise it opens the socket's folder as an O_PATH descriptor and names the socket
 * through /proc/self/fd. That descriptor stays open in folder_ for as long as the address is used.
 */
#include "status_socket_address.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include "gateway_status_lines.h"

namespace gatestatus {
namespace {

bool put(sockaddr_un& address, std::string_view name) {
  if (name.size() >= sizeof address.sun_path) {
    return false;
  }
  address.sun_family = AF_UNIX;
  std::copy(name.begin(), name.end(), address.sun_path);
  return true;
}

}  // namespace

StatusSocketAddress::StatusSocketAddress() : path_(status_socket_path) {
  if (!path_.ok()) {
    return;
  }
  const std::string_view full = path_.view();
  if (put(address_, full)) {
    ok_ = true;
    return;
  }
  const std::size_t slash = full.rfind('/');
  std::array<char, device::max_path> folder{};
  std::copy_n(full.begin(), slash, folder.begin());
  folder_ = UniqueFd{::open(folder.data(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
  if (!folder_.ok()) {
    return;
  }
  std::array<char, sizeof address_.sun_path> name{};
  const int len = std::snprintf(name.data(), name.size(), "/proc/self/fd/%d/%.*s", folder_.get(),
                                static_cast<int>(full.size() - slash - 1), full.data() + slash + 1);
  // snprintf returns the length it would have written, so a cut name has len of at least
  // sun_path's size, and put refuses it.
  ok_ = len > 0 && put(address_, {name.data(), static_cast<std::size_t>(len)});
}

}  // namespace gatestatus
