/*
 * Waits once on the data socket and receives one datagram, noting what was cut.
 */
#include "datagram_receive.h"

#include <sys/socket.h>

#include <algorithm>

#include "socket_helpers.h"

DatagramReceipt receive_datagram(EngineEnv& env, const data_socket::Use& use,
                                 ReceiveBuffer& buffer) {
  DatagramReceipt got;
  got.ready = wait_readable(use.fd(), env.wait_ms_until(0, 0));
  got.socket_open = use.open();
  // A closing socket, or a wait that timed out or failed, leaves length at -1.
  if (!got.socket_open || got.ready <= 0) {
    return got;
  }
  socklen_t length = sizeof got.sender;
  std::fill_n(buffer.begin(), datagram_receive_size, 0);
  const ssize_t whole =
      ::recvfrom(use.fd(), buffer.data(), datagram_receive_size, MSG_DONTWAIT | MSG_TRUNC,
                 reinterpret_cast<sockaddr*>(&got.sender), &length);
  constexpr auto room = static_cast<ssize_t>(datagram_receive_size);
  // With MSG_TRUNC, whole is the datagram's full size; a failed recvfrom gives -1 here and no cut.
  got.length = std::min(whole, room);
  got.cut = whole > room ? static_cast<std::size_t>(whole - room) : 0;
  return got;
}
