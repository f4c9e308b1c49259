#include "master_input.h"

#include <algorithm>

namespace modbus {

MbapCheck MasterInput::take() {
  // The request handed out last is done with: what follows it moves up.
  if (taken_ > 0) {
    std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(taken_),
              buffer_.begin() + static_cast<std::ptrdiff_t>(size_), buffer_.begin());
    size_ -= taken_;
    taken_ = 0;
  }
  const MbapCheck check = check_mbap_request(std::span<const uint8_t>{buffer_}.first(size_));
  if (check.state == MbapState::complete) {
    taken_ = check.size;
  }
  return check;
}

}  // namespace modbus
