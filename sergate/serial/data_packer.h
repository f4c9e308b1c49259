// Data mode of the serial loop: serial bytes gathered in port_info.cmdbuf
// leave as one send after the packet end's silence (100 ms unless the
// "[Link]" section says otherwise), or at once when more than the packet size
// (1400 bytes unless set) are gathered.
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

// The packet size by default; the "[Link]" section allows up to
// max_packet_threshold, so that the threshold and one more chunk still fit the
// gathering buffer.
inline constexpr uint32_t packet_threshold = 1400;
inline constexpr uint32_t max_packet_threshold = 3840;

class DataPacker {
 public:
  // `threshold`: more than this many bytes gathered leave at once (at most
  // max_packet_threshold).
  DataPacker(LineBuffer& buffer, PacketSender& sender, uint32_t threshold = packet_threshold)
      : buffer_(buffer), sender_(sender), threshold_(threshold) {}

  // A chunk read from the port (at most 255 bytes): gathered unchanged, NUL
  // and "+++" included; the gathered bytes leave once they pass the threshold.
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
  uint32_t threshold_;
};
