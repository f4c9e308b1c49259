// The server modes: a TCP server serving one client at a time, and a UDP
// server answering whoever sent the last datagram.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "daemon_exports.h"
#include "data_socket.h"
#include "engine_modes.h"
#include "gateway_state.h"
#include "net_link.h"
#include "orlune.h"
#include "peer_addresses.h"
#include "socket_helpers.h"

namespace {

void close_listen_socket() {
  if (net_info.listensocket > 0) {
    ::close(net_info.listensocket);
    net_info.listensocket = -1;
  }
}

int bind_to(int fd, const sockaddr_in& address) {
  return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

PassEnd run_tcp_server(EngineEnv& env, ReceiveBuffer& buffer) {
  net_info.listensocket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (net_info.listensocket < 0) {
    std::perror("Error open TCP socket");
    net_info.listensocket = -1;
    return PassEnd::fatal;
  }
  const sockaddr_in local = peers::any_address(net_info.port);
  peers::set_server(local);
  set_reuse_address(net_info.listensocket);
  ORLUNE_printf("bind");
  if (bind_to(net_info.listensocket, local) < 0) {
    std::perror("ERROR bind in listensocket");
    close_listen_socket();
    return PassEnd::fatal;
  }
  if (::listen(net_info.listensocket, 0) < 0) {
    std::perror("Error listen TCP");
    close_listen_socket();
    return PassEnd::fatal;
  }
  if (verbose.load() != 0) {
    ORLUNE_printf("net_info.listensocket %d", net_info.listensocket);
  }
  ORLUNE_printf("net_info.socktimeout %d", net_info.socktimeout);
  log_notice("$TCP Server listening");
  net_state.store(1);
  set_nonblock_socket(net_info.listensocket);

  while (net_state.load() == 1) {
    // Nothing to look at until a client comes or the process stops.
    wait_readable(net_info.listensocket, env.wait_ms_until(0));
    if (running.load() == 0) {
      break;  // the process is stopping: nobody new is let in
    }
    sockaddr_in client{};
    socklen_t length = sizeof client;
    const int fd = ::accept(net_info.listensocket, reinterpret_cast<sockaddr*>(&client), &length);
    if (fd <= 0) {
      continue;
    }
    // One client at a time: with the listening socket gone, a second
    // client's connection is refused until this one has left.
    close_listen_socket();
    set_nonblock_socket(fd);
    set_peer_liveness(fd);
    peers::set_client(client);
    if (!data_socket::install(fd, engine_may_wait)) {
      break;
    }
    log_notice("$TCP Connected [%s]", dotted(client.sin_addr).data());
    net_info.rxtime = env.uptime();
    ORLUNE_printf("net_info.socktimeout %d", net_info.socktimeout);
    serve_tcp_client(env, buffer);
    // Nothing to accept on any more: the next pass listens again.
    int32_t serving = 1;
    net_state.compare_exchange_strong(serving, 2);
  }
  return PassEnd::normal;
}

PassEnd run_udp_server(EngineEnv& env, ReceiveBuffer& buffer) {
  net_info.local_port = net_info.port;
  UniqueFd sock{::socket(AF_INET, SOCK_DGRAM, 0)};
  if (sock.ok()) {
    const sockaddr_in local = peers::any_address(net_info.local_port);
    peers::set_server(local);
    set_reuse_address(sock.get());
    if (bind_to(sock.get(), local) < 0) {
      std::perror("Error bind UDP: ");
      return PassEnd::fatal;
    }
  }
  ORLUNE_printf("%d", sock.get());
  const bool created = sock.ok();
  if (created && !data_socket::install(sock.release(), engine_may_wait)) {
    return PassEnd::normal;
  }
  net_state.store(1);

  int received = 0;
  while (net_state.load() == 1) {
    const data_socket::Use use = data_socket::acquire();
    if (!use) {
      break;
    }
    const int ready = wait_readable(use.fd(), env.data_wait_ms());
    if (!use.open()) {
      continue;
    }
    if (verbose.load() != 0) {
      ORLUNE_printf("nrcv %d", received);
    }
    if (ready <= 0) {
      continue;
    }
    sockaddr_in sender{};
    socklen_t length = sizeof sender;
    std::fill_n(buffer.begin(), datagram_receive_size, 0);
    const ssize_t n = ::recvfrom(use.fd(), buffer.data(), datagram_receive_size, MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&sender), &length);
    received = static_cast<int>(n);
    if (n < 0) {
      continue;
    }
    // Every datagram, an empty one too, names where serial data goes.
    peers::set_client(sender);
    if (n > 0) {
      deliver_datagram(buffer.data(), static_cast<int>(n));
    }
  }
  int32_t serving = 1;
  if (net_state.compare_exchange_strong(serving, 2) && !created) {
    // No socket could be made: do not spin on the next pass.
    env.pause_seconds(1);
  }
  return PassEnd::normal;
}

}  // namespace

PassEnd run_server_pass(EngineEnv& env, ReceiveBuffer& buffer) {
  close_data_socket();
  close_listen_socket();
  return net_info.protocol == 1 ? run_tcp_server(env, buffer) : run_udp_server(env, buffer);
}

void serve_tcp_client(EngineEnv& env, ReceiveBuffer& buffer) {
  serve_tcp_connection(env, buffer, true);
}
