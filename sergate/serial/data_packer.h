// Data mode of the serial loop: serial bytes gathered in port_info.cmdbuf
// leave as one send after 100 ms without input, or at once when more than
// 1400 bytes are gathered.
#pragma once

#include <cstdint>
#include <span>

#include "line_buffer.h"

// Where packets go: send_to_net on the device, a recorder in tests.
class PacketSender {
 public:
  // Sends the first buffer.len bytes; what the send returned.
  virtual int send(const LineBuffer& buffer) = 0;

 protected:
  ~PacketSender() = default;
};

inline constexpr uint32_t packet_threshold = 1400;

class DataPacker {
 public:
  DataPacker(LineBuffer& buffer, PacketSender& sender) : buffer_(buffer), sender_(sender) {}

  // A chunk read from the port (at most 255 bytes): gathered unchanged, NUL
  // and "+++" included; the gathered bytes leave once they pass 1400.
  void on_chunk(std::span<const uint8_t> chunk);
  // A wait of the loop ended without input: what is gathered leaves.
  void on_silence();
  // The data socket went away: what is gathered was meant for that connection
  // and must not become the start of an AT command line. Returns the count of
  // bytes dropped.
  uint32_t on_connection_end();

 private:
  void send_and_clear();

  LineBuffer& buffer_;
  PacketSender& sender_;
};
