#include "data_packer.h"

#include <algorithm>
#include <cstring>

#include "command_gatherer.h"

void DataPacker::on_chunk(std::span<const uint8_t> chunk) {
  chunk = chunk.first(std::min<std::size_t>(chunk.size(), max_gathered));
  // Only bytes left over from command mode can come near the limit: in data
  // mode the buffer never holds more than the threshold plus one chunk.
  if (buffer_.len + chunk.size() > max_gathered) {
    clear_line(buffer_);
  }
  std::memcpy(buffer_.data.data() + buffer_.len, chunk.data(), chunk.size());
  buffer_.len += static_cast<uint32_t>(chunk.size());
  if (buffer_.len > threshold_) {
    send_and_clear();
  }
}

void DataPacker::on_silence() {
  if (buffer_.len > 0) {
    send_and_clear();
  }
}

uint32_t DataPacker::on_connection_end() {
  const uint32_t dropped = buffer_.len;
  clear_line(buffer_);
  return dropped;
}

void DataPacker::send_and_clear() {
  // A failed send is reported by the sender; the bytes are not kept.
  (void)sender_.send(buffer_);
  clear_line(buffer_);
}
