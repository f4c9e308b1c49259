// The receive step of both UDP modes (server_modes.cpp, client_modes.cpp):
// one wait on the data socket and the datagram it brought. What a datagram
// means (who sent it, where serial data goes next) stays with each mode.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include "data_socket.h"
#include "engine_env.h"
#include "receive_buffer.h"

struct DatagramReceipt {
  bool socket_open = false;  // false: the socket began to close during the wait
  int ready = 0;             // the wait's result; <= 0: nothing was received
  ssize_t length = -1;       // bytes received into the buffer, -1 when none
  sockaddr_in sender{};
};

// Waits for a datagram or the stop signal (nothing else can happen on this
// socket) and receives one into `buffer`, cut to datagram_receive_size.
DatagramReceipt receive_datagram(EngineEnv& env, const data_socket::Use& use,
                                 ReceiveBuffer& buffer);
