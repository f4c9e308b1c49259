// net_info.sockaddr.server_addr and client_addr change in the engine thread
// (a UDP server learns its destination from every datagram) while the serial
// loop's send_to_net reads them. Every access goes through here, under one
// short lock that is never held across a system call that can wait.
#pragma once

#include <netinet/in.h>

namespace peers {

void set_server(const sockaddr_in& address);
void set_client(const sockaddr_in& address);
sockaddr_in server();
sockaddr_in client();

// An IPv4 address with the any-address and `port` (host order).
sockaddr_in any_address(uint16_t port);

}  // namespace peers
