// Network helpers: the IPv4 address of an interface, and non-blocking sockets.
#include <fcntl.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstring>

#include "host_io.h"
#include "orlune.h"

// Returns 1 with the address, or -1 on any failure; the flags argument is not used. The name must
// be 1 to IFNAMSIZ - 1 characters, so the zeroed ifr_name keeps its terminator.
extern "C" int getInterfaceAddr(const char* ifname, int /*flags*/, struct in_addr* addr) {
  if (ifname == nullptr || addr == nullptr) {
    return -1;
  }
  const std::size_t name_len = ::strnlen(ifname, IFNAMSIZ);
  if (name_len == 0 || name_len >= IFNAMSIZ) {
    return -1;
  }
  // The datagram socket serves only as a handle for the ioctl; UniqueFd closes it on every return.
  const UniqueFd probe{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  if (!probe.ok()) {
    return -1;
  }
  ifreq request{};
  std::memcpy(request.ifr_name, ifname, name_len);
  request.ifr_addr.sa_family = AF_INET;
  // The returned family is checked, so that an address of another family is never read as IPv4.
  if (::ioctl(probe.get(), SIOCGIFADDR, &request) != 0 || request.ifr_addr.sa_family != AF_INET) {
    return -1;
  }
  sockaddr_in address{};
  // memcpy copies the bytes instead of reading sockaddr through a sockaddr_in pointer.
  std::memcpy(&address, &request.ifr_addr, sizeof address);
  *addr = address.sin_addr;
  return 1;
}

extern "C" int set_nonblock_socket(int fd) {
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0) {
    return -1;
  }
  // The existing flags are kept and only O_NONBLOCK is added; 0 on success, -1 if either fcntl
  // fails.
  return ::fcntl(fd, F_SETFL, status | O_NONBLOCK) == 0 ? 0 : -1;
}
