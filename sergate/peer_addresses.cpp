/*
 * Keeps the server and client addresses in net_info under one mutex, so a thread reading an
 * address while another sets it gets a whole sockaddr_in, never half of each.
 */
#include "peer_addresses.h"

#include <arpa/inet.h>

#include <mutex>

#include "gateway_state.h"

namespace peers {
namespace {
std::mutex lock;
}  // namespace

void set_server(const sockaddr_in& address) {
  const std::lock_guard<std::mutex> hold(lock);
  net_info.sockaddr.server_addr = address;
}

void set_client(const sockaddr_in& address) {
  const std::lock_guard<std::mutex> hold(lock);
  net_info.sockaddr.client_addr = address;
}

sockaddr_in server() {
  const std::lock_guard<std::mutex> hold(lock);
  return net_info.sockaddr.server_addr;
}

sockaddr_in client() {
  const std::lock_guard<std::mutex> hold(lock);
  return net_info.sockaddr.client_addr;
}

// For binding on every local interface: port 502 becomes htons(502), the network byte order bind
// expects.
sockaddr_in any_address(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  return address;
}

}  // namespace peers
