// What one master's TCP connection has sent, gathered into whole requests: a
// read may hold a part of a request, or several; the header of each is
// checked as soon as it is there, and a malformed one ends that connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "mbap_frame.h"

namespace modbus {

class MasterInput {
 public:
  // Where the next read goes: never empty while no request is waiting in
  // the buffer to be taken (a request fits the buffer whole).
  [[nodiscard]] std::span<uint8_t> space() { return std::span<uint8_t>{buffer_}.subspan(size_); }
  // `count` bytes were read into space().
  void received(std::size_t count) { size_ += count; }

  // The first request in the buffer: complete (its bytes in request()),
  // malformed (the connection ends), or need_more. A request taken stays in
  // request() until the next call to take().
  MbapCheck take();
  [[nodiscard]] std::span<const uint8_t> request() const {
    return std::span<const uint8_t>{buffer_}.first(taken_);
  }

 private:
  AduBuffer buffer_{};
  std::size_t size_ = 0;
  std::size_t taken_ = 0;  // bytes of the request handed out last
};

}  // namespace modbus
