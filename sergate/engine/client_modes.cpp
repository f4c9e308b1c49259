#include "client_modes.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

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

// Cycles without a socket and without a WAN address (or a host that does not
// resolve) are paced by this pause instead of spinning.
constexpr int idle_cycle_seconds = 1;
constexpr int reconnect_pause_seconds = 10;

void open_tcp_connection(EngineEnv& env) {
  env.pause_seconds(reconnect_pause_seconds);
  const char* host = net_info.hostipaddr.data();
  // A pause ends early when the process stops, and terminate closes the data
  // socket after it has cleared running: no new connection after that.
  if (engine_stopping() || host_is_unset(host)) {
    return;
  }
  log_notice("$TCP Try to connect [%s]", host);
  gateway_status::set_phase(gateway_status::Phase::connecting);
  const int fd = connect_with_timeout(host, net_info.port);
  if (fd <= 0) {
    gateway_status::set_phase(gateway_status::Phase::command_mode);
    gateway_status::error_line("Socket NOT connect to %s[:%d]", host, net_info.port);
    return;
  }
  if (engine_stopping()) {
    ::close(fd);  // made while the process began to stop: never used
    return;
  }
  if (!data_socket::install(fd, engine_may_wait)) {
    return;
  }
  ORLUNE_printf("Socket connected to %s[:%d]", dotted(peers::server().sin_addr).data(),
                net_info.port);
  gateway_status::connection_began(peers::server(), true);
  net_info.rxtime = env.uptime();
  log_notice("$TCP Connected");
}

void open_udp_socket(EngineEnv& env) {
  if (engine_stopping()) {
    return;
  }
  in_addr host{};
  if (!resolve_ipv4(net_info.hostipaddr.data(), SOCK_DGRAM, host)) {
    env.pause_seconds(idle_cycle_seconds);
    return;
  }
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_addr = host;
  server.sin_port = htons(net_info.port);
  peers::set_server(server);
  peers::set_client(sockaddr_in{});

  UniqueFd sock{::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, IPPROTO_UDP)};
  if (!sock.ok()) {
    log_notice("UDP socket error needed reboot");
    env.pause_seconds(reconnect_pause_seconds);
    return;
  }
  ORLUNE_printf("UDP source port %d", net_info.udp_src_port);
  // Port 0 leaves the local port to the system.
  const sockaddr_in local =
      net_info.udp_src_port != 0 ? peers::any_address(net_info.udp_src_port) : sockaddr_in{};
  peers::set_client(local);
  set_reuse_address(sock.get());
  if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0) {
    std::perror("UDP bind");
    ORLUNE_printf("UDP client error");
  }
  // An empty datagram tells a UDP server of this kind where to send. A
  // server that reads it as the end of its input (gpsd does) is spared it
  // when "[Link]" udp_first_datagram=0: it then learns the address from the
  // first serial data.
  if (link_settings.udp_first_datagram) {
    ::sendto(sock.get(), "", 0, MSG_DONTWAIT | MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&server), sizeof server);
  }
  if (data_socket::install(sock.release(), engine_may_wait)) {
    log_notice("UDP socket is open");
    gateway_status::connection_began(server, false);
  }
}

}  // namespace

PassEnd run_client_pass(EngineEnv& env, WanWait& wan, ReceiveBuffer& buffer) {
  gateway_status::set_phase(gateway_status::Phase::waiting_for_wan);
  if (!wan.wait_for_wan(env)) {
    return PassEnd::stopped;
  }
  gateway_status::set_phase(gateway_status::Phase::command_mode);
  if (running.load() == 0) {
    return PassEnd::end;  // stopped during the wait: net_state stays as terminate left it
  }
  net_state.store(1);
  const bool tcp = net_info.protocol == 1;
  while (!engine_stopping()) {
    if (tcp) {
      tcp_client_cycle(env, buffer);
    } else {
      udp_client_cycle(env, buffer);
    }
  }
  return PassEnd::end;  // the client modes never restart
}

void tcp_client_cycle(EngineEnv& env, ReceiveBuffer& buffer) {
  if (data_socket::current() != 0) {
    end_connection(serve_tcp_connection(env, buffer, false, nullptr), false);
    return;
  }
  if (wan_addr.load() == 0) {
    env.pause_seconds(idle_cycle_seconds);
    return;
  }
  open_tcp_connection(env);
}

void udp_client_cycle(EngineEnv& env, ReceiveBuffer& buffer) {
  if (const data_socket::Use use = data_socket::acquire()) {
    const DatagramReceipt got = receive_datagram(env, use, buffer);
    if (!got.socket_open) {
      return;
    }
    if (verbose.load() != 0) {
      ORLUNE_printf("res %d", got.ready);
    }
    if (got.ready <= 0) {
      return;
    }
    if (verbose.load() != 0) {
      ORLUNE_printf("nrcv %d", static_cast<int>(got.length));
    }
    if (got.length > 0 && sent_by_server(got.sender, peers::server())) {
      deliver_datagram({buffer.data(), static_cast<std::size_t>(got.length)}, got.cut);
    }
    return;
  }
  if (wan_addr.load() == 0) {
    env.pause_seconds(idle_cycle_seconds);
    return;
  }
  open_udp_socket(env);
}
