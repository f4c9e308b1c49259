// The receive step of both UDP modes (server_modes.cpp, client_modes.cpp):
// one wait on the data socket and the datagram it brought. What a datagram
// means (who sent it, where serial data goes next) stays with each mode.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstddef>

#include "data_socket.h"
#include "engine_env.h"
#include "receive_buffer.h"

struct DatagramReceipt {
  bool socket_open = false;  // false: the socket began to close during the wait
  int ready = 0;             // the wait's result; <= 0: nothing was received
  ssize_t length = -1;       // bytes received into the buffer, -1 when none
  std::size_t cut = 0;       // what a longer datagram had beyond them, left behind
  sockaddr_in sender{};
};

// Waits for a datagram or the stop signal (nothing else can happen on this
// socket) and receives one into `buffer`, cut to datagram_receive_size; the
// kernel tells the datagram's whole length (MSG_TRUNC), and so what was cut.
DatagramReceipt receive_datagram(EngineEnv& env, const data_socket::Use& use,
                                 ReceiveBuffer& buffer);
