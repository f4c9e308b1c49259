// The gateway's process-wide records. Three threads share them: the main
// thread (start-up, serial loop, AT interpreter), the network engine and the
// WAN monitor. Settings are written once during start-up, before the threads
// exist; every word that changes while the threads run is an atomic.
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
  LineShape line;                  // the line as opened: the packet end's `auto` times it
  uint32_t packet_end_ms = 100;    // silence that ends a packet in data mode
  std::atomic<uint8_t> wan_up{0};  // 1 address, 0 none, 255 unreadable
  LineBuffer cmdbuf;               // main thread only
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
  uint16_t local_port = 0;
  SocketAddresses sockaddr;
  long rxtime = 0;  // uptime (seconds since boot) of the last receipt: the TCP idle clock
  int32_t listensocket = -1;
  uint16_t udp_src_port = 0;
};

extern PortInfo port_info;
extern NetInfo net_info;
// The "[Link]" section as start-up read it; set before the threads start.
extern LinkSettings link_settings;

extern std::atomic<int32_t> running;        // serial loop runs while non-zero
extern std::atomic<int32_t> verbose;        // debug level
extern std::atomic<int32_t> echo;           // AT echo (E0/E1)
extern std::atomic<uint32_t> wan_addr;      // WAN IPv4 address, network order; 0 none
extern std::atomic<int32_t> net_state;      // 0 stop, 1 running, 2 restart
extern std::atomic<int32_t> check_wan_run;  // WAN monitor runs while non-zero
