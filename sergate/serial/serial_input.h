// The serial loop's reading of the port, as plain code over an injected port:
// when to wait and for how long, when to read, and the chunks the command
// gatherer and the data packer are handed.
//
// The gatherer and the packer take chunks of at most 255 bytes, the packets a
// peer sees follow from them, and a wait of the packet end's silence (100 ms
// by default) without input sends what was gathered. The port is read in
// larger reads (16 chunks at a time) and the bytes of one read are handed on
// in the same 255-byte chunks that reads of 255 bytes, made back to back,
// would have returned: the packets stay the same byte for byte, for a
// fraction of the system calls.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// What the serial input needs of the port: the device's port in the loop, a
// scripted one with its own clock in tests.
class PortReader {
 public:
  // Waits until the port has input (a failed port stays readable) or
  // `timeout_ms` has passed; a negative timeout waits for input alone.
  // Greater than 0 when the port is readable, 0 when the time ran out, less
  // than 0 when the wait failed.
  virtual int wait(int timeout_ms) = 0;
  // One read of at most bytes.size() bytes: what read(2) returns, errno set
  // on failure. A port with nothing waiting reads as 0 or as -1 (EAGAIN).
  virtual ssize_t read(std::span<uint8_t> bytes) = 0;

 protected:
  ~PortReader() = default;
};

// The most the gatherer and the packer take at a time.
inline constexpr std::size_t serial_chunk_size = 255;
// One read of the port: whole chunks only, so a full read ends on a chunk
// boundary, where the next read carries on as a 255-byte read would.
inline constexpr std::size_t serial_read_size = 16 * serial_chunk_size;

struct SerialEvent {
  enum class Kind {
    chunk,    // `bytes` came from the port: at most 255 of them
    silence,  // the wait ran out (or failed) without input
    empty,    // a read that followed a full one found nothing: wait again
    failed,   // a read after a wait failed: `result` and `error` tell how
  };
  Kind kind = Kind::silence;
  std::span<const uint8_t> bytes;
  ssize_t result = 0;
  int error = 0;
};

class SerialInput {
 public:
  // `silence_ms`: the wait after which gathered bytes leave. `read_size`:
  // the largest read, a multiple of 255 up to serial_read_size (255 is the
  // one-chunk-per-read way, kept to show the two give the same packets).
  explicit SerialInput(int silence_ms, std::size_t read_size = serial_read_size);

  // The next thing for the loop to act on. The port is waited on only when
  // every byte read so far has been handed on and the last read was not full
  // (a full read leaves more waiting on a busy line). The wait lasts
  // `silence_ms` while bytes are gathered and starts after the read that
  // brought the last byte: the packet end is a deadline armed by that byte,
  // and no byte that follows within it is missed, as the wait ends at once
  // on input. With nothing gathered nothing can fall due, and the wait lasts
  // until the port has input: an idle line costs no wake-ups.
  SerialEvent next(PortReader& port, bool gathering);

 private:
  int silence_ms_;
  std::size_t read_size_;
  std::array<uint8_t, serial_read_size> bytes_{};
  std::size_t at_ = 0;   // the next byte to hand on
  std::size_t end_ = 0;  // past the last byte read
  bool more_waiting_ = false;
};
