// The gateway's process-wide records. Five threads share them: the main
// thread (start-up, serial loop, AT interpreter), the network engine, the
// WAN monitor, the signal thread (terminate) and the status socket's thread
// (which reads the settings for its answer). Settings are written once
// during start-up, before the threads exist; every word that changes while
// the threads run is an atomic. docs/architecture.md lists who writes and
// who reads each one.
#pragma once

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <cstdint>

#include "line_buffer.h"
#include "link_settings.h"

struct PortInfo {
  uint8_t mode = 0;   // 0 server, 1 client
  uint8_t rs232 = 0;  // 1 RS-232, 0 RS-485
  std::array<char, 32> portname{};
  int32_t baudrate = 0;  // termios speed code, not bits per second
  uint16_t data = 0;
  uint16_t parity = 0;  // 0 none, 1 even, 2 odd
  uint16_t stop = 0;
  uint16_t flow = 0;           // 0 none, 1 hardware, 2 Xon/Xoff
  uint16_t quiet = 0;          // non-zero: no result codes
  uint16_t visible = 0;        // non-zero: result codes as words
  std::atomic<int32_t> fd{0};  // serial port; 0 before opening, -1 after closing
  int32_t poll_usec = 0;
  LineShape line;                // the line as opened: the packet end's `auto` times it
  uint32_t packet_end_ms = 100;  // silence that ends a packet in data mode
  // The last address check of the WAN interface: 1 address, 0 none, 255
  // unreadable. Written by start-up and the WAN monitor; no thread acts on
  // it (the client modes wait on wan_addr). Kept in the record, in its
  // place, as the latest check for whoever inspects the process.
  std::atomic<uint8_t> wan_up{0};
  LineBuffer cmdbuf;  // main thread only
};

struct SocketAddresses {
  sockaddr_in server_addr{};
  sockaddr_in client_addr{};
  // The data socket itself is kept by data_socket.h, which the serial loop
  // asks whether a connection is up.
};

struct NetInfo {
  uint8_t protocol = 0;  // 1 TCP, otherwise UDP
  std::array<char, 64> hostipaddr{};
  uint16_t port = 0;
  uint32_t socktimeout = 0;  // the idle timeout in seconds; 0 never
  uint16_t local_port = 0;   // the UDP server's port: net_info.port, copied at each pass
  SocketAddresses sockaddr;
  long rxtime = 0;  // uptime (seconds since boot) of the last receipt: the TCP idle clock
  int32_t listensocket = -1;
  uint16_t udp_src_port = 0;
};

extern PortInfo port_info;
extern NetInfo net_info;
// The "[Link]" section as start-up read it; set before the threads start.
extern LinkSettings link_settings;

extern std::atomic<int32_t> running;    // serial loop runs while non-zero
extern std::atomic<int32_t> verbose;    // debug level
extern std::atomic<int32_t> echo;       // AT echo (E0/E1)
extern std::atomic<uint32_t> wan_addr;  // WAN IPv4 address, network order; 0 none
// 0 stop, 1 running, 2 between passes (the engine's loop writes it when a
// pass ends for a new one). Only 0 is told apart (engine_stopping()): 2
// reads as 1, and the loop decides on the next pass from how the pass ended.
extern std::atomic<int32_t> net_state;
extern std::atomic<int32_t> check_wan_run;  // WAN monitor runs while non-zero
