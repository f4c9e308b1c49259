#include "server_modes.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <span>

#include "daemon_exports.h"
#include "data_socket.h"
#include "datagram_receive.h"
#include "engine_stop.h"
#include "gateway_state.h"
#include "notices.h"
#include "orlune.h"
#include "peer_addresses.h"
#include "port_failures.h"
#include "socket_helpers.h"
#include "status_counters.h"
#include "tcp_connection.h"

namespace {

// Clients the kernel lets in while the listening socket is open, before the
// engine takes them: the clients that knock while the last one has finished
// (and may be replaced) wait there instead of having their SYN dropped (the
// client's kernel tries again only a second later). A burst of 128 pollers
// that connect, send and close at once fits; the kernel's memory for them
// stays small. While a client is still sending there is no listening
// socket: a second one is refused at once.
constexpr int listen_backlog = 128;

void close_listen_socket() {
  if (net_info.listensocket > 0) {
    ::close(net_info.listensocket);
    net_info.listensocket = -1;
  }
}

int bind_to(int fd, const sockaddr_in& address) {
  return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

// Opens the listening socket with the lines of a server that begins to
// listen: its descriptor, or -1 after the failure's line.
int open_listen_socket() {
  if (net_info.listensocket > 0) {
    return net_info.listensocket;
  }
  net_info.listensocket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (net_info.listensocket < 0) {
    std::perror("Error open TCP socket");
    net_info.listensocket = -1;
    return -1;
  }
  const sockaddr_in local = peers::any_address(net_info.port);
  peers::set_server(local);
  set_reuse_address(net_info.listensocket);
  ORLUNE_printf("bind");
  if (bind_to(net_info.listensocket, local) < 0) {
    std::perror("ERROR bind in listensocket");
    close_listen_socket();
    return -1;
  }
  if (::listen(net_info.listensocket, listen_backlog) < 0) {
    std::perror("Error listen TCP");
    close_listen_socket();
    return -1;
  }
  if (verbose.load() != 0) {
    ORLUNE_printf("net_info.listensocket %d", net_info.listensocket);
  }
  ORLUNE_printf("net_info.socktimeout %d", static_cast<int>(net_info.socktimeout));
  log_notice("$TCP Server listening");
  set_nonblock_socket(net_info.listensocket);
  return net_info.listensocket;
}

// The listener for the client after this one, once this one has finished:
// the line that the server listens again comes either way, also when the
// socket stayed open since a client that had finished when it was taken.
int listen_again() {
  if (net_info.listensocket > 0) {
    log_notice("$TCP Server listening");
    return net_info.listensocket;
  }
  return open_listen_socket();
}

PassEnd run_tcp_server(EngineEnv& env, ReceiveBuffer& buffer) {
  // Already open when the last client had finished sending: whoever knocked
  // meanwhile is let in at once.
  if (open_listen_socket() < 0) {
    return PassEnd::end;
  }
  net_state.store(1);
  gateway_status::set_phase(gateway_status::Phase::listening);
  while (!engine_stopping()) {
    // Nothing to look at until a client comes or the process stops.
    wait_readable(net_info.listensocket, env.wait_ms_until(0, 0));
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
    // client's connection is refused while this one is sending. A client
    // whose end came with its bytes (a poller that connects, sends and
    // closes) has finished already: the next one may replace it, so the
    // socket stays and whoever knocks meanwhile waits in its queue instead
    // of being refused until the connection has read that end.
    if (!finished_sending(fd)) {
      close_listen_socket();
    }
    set_nonblock_socket(fd);
    set_peer_liveness(fd);
    peers::set_client(client);
    if (!data_socket::install(fd, engine_may_wait)) {
      break;
    }
    log_notice("$TCP Connected [%s]", dotted(client.sin_addr).data());
    gateway_status::connection_began(client, true);
    net_info.rxtime = env.uptime();
    ORLUNE_printf("net_info.socktimeout %d", static_cast<int>(net_info.socktimeout));
    end_connection(serve_tcp_connection(env, buffer, true, listen_again), true);
    return PassEnd::again;
  }
  return PassEnd::end;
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
      return PassEnd::end;
    }
    set_nonblock_socket(sock.get());
  }
  ORLUNE_printf("%d", sock.get());
  if (!sock.ok()) {
    // No socket could be made: the next pass tries again after a pause
    // instead of spinning.
    env.pause_seconds(1);
    return PassEnd::again;
  }
  if (!data_socket::install(sock.release(), engine_may_wait)) {
    return PassEnd::end;
  }
  net_state.store(1);
  gateway_status::set_phase(gateway_status::Phase::listening);

  int received = 0;
  while (!engine_stopping()) {
    const data_socket::Use use = data_socket::acquire();
    if (!use) {
      break;
    }
    const DatagramReceipt got = receive_datagram(env, use, buffer);
    if (!got.socket_open) {
      continue;
    }
    if (verbose.load() != 0) {
      ORLUNE_printf("nrcv %d", received);
    }
    if (got.ready <= 0) {
      continue;
    }
    received = static_cast<int>(got.length);
    if (got.length < 0) {
      continue;
    }
    // Every datagram, an empty one too, names where serial data goes.
    peers::set_client(got.sender);
    gateway_status::datagram_from(got.sender);
    if (got.length > 0) {
      deliver_datagram({buffer.data(), static_cast<std::size_t>(got.length)}, got.cut);
    }
  }
  return PassEnd::end;
}

}  // namespace

PassEnd run_server_pass(EngineEnv& env, ReceiveBuffer& buffer) {
  if (net_info.protocol == 1) {
    return run_tcp_server(env, buffer);
  }
  close_data_socket();
  close_listen_socket();
  return run_udp_server(env, buffer);
}
