#include "serial_input.h"

#include <algorithm>
#include <cerrno>
#include <utility>

SerialInput::SerialInput(int silence_ms, std::size_t read_size)
    : silence_ms_(silence_ms),
      read_size_(std::clamp<std::size_t>(read_size - read_size % serial_chunk_size,
                                         serial_chunk_size, serial_read_size)) {}

SerialEvent SerialInput::next(PortReader& port, bool gathering) {
  SerialEvent event;
  if (at_ == end_) {
    if (!more_waiting_ && port.wait(gathering ? silence_ms_ : -1) <= 0) {
      return event;  // silence
    }
    const ssize_t n = port.read(std::span{bytes_}.first(read_size_));
    const int error = errno;
    const bool read_unasked = std::exchange(more_waiting_, n == static_cast<ssize_t>(read_size_));
    if (n <= 0) {
      // After a full read the port may have had exactly that much: nothing
      // is wrong, the next pass waits. After a wait it is a failure, or a
      // spurious wake-up the caller tells apart.
      event.kind = read_unasked ? SerialEvent::Kind::empty : SerialEvent::Kind::failed;
      event.result = n;
      event.error = error;
      return event;
    }
    at_ = 0;
    end_ = static_cast<std::size_t>(n);
  }
  const std::size_t size = std::min(serial_chunk_size, end_ - at_);
  event.kind = SerialEvent::Kind::chunk;
  event.bytes = std::span<const uint8_t>{bytes_}.subspan(at_, size);
  at_ += size;
  return event;
}
