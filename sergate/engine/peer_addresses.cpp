#include "peer_addresses.h"

#include <arpa/inet.h>
#include <pthread.h>

#include "gateway_state.h"

namespace peers {
namespace {
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

// Holds the lock for a scope. A plain pthread mutex: nothing here can fail in
// a way a caller could act on, so no error path is carried.
class Hold {
 public:
  Hold() { pthread_mutex_lock(&lock); }
  ~Hold() { pthread_mutex_unlock(&lock); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
};
}  // namespace

void set_server(const sockaddr_in& address) {
  const Hold hold;
  net_info.sockaddr.server_addr = address;
}

void set_client(const sockaddr_in& address) {
  const Hold hold;
  net_info.sockaddr.client_addr = address;
}

sockaddr_in server() {
  const Hold hold;
  return net_info.sockaddr.server_addr;
}

sockaddr_in client() {
  const Hold hold;
  return net_info.sockaddr.client_addr;
}

sockaddr_in any_address(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  return address;
}

}  // namespace peers
