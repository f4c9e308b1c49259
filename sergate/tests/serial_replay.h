// Replays timed serial input through the serial loop's reading and data
// mode, on a scripted port with its own clock: the packets a peer would
// receive, with their times. Shared by the unit tests and the fuzz target.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "data_packer.h"
#include "line_buffer.h"
#include "serial_input.h"

namespace serial_replay {

constexpr int silence_ms = 100;

// The packet end and the packet size the replay runs with: the defaults, or
// what a "[Link]" section sets.
struct Timing {
  int silence_ms = serial_replay::silence_ms;
  uint32_t threshold = packet_threshold;
};

// Bytes that reach the port at a given time (ms).
struct Arrival {
  int64_t at_ms;
  std::string bytes;
};

// A serial port fed by a script, with its own clock: a wait moves the clock
// to the next arrival or to the end of the wait; reads take what has arrived
// by now, as the device's port does (VMIN 0: an empty port reads as 0).
class ScriptedPort final : public PortReader {
 public:
  explicit ScriptedPort(std::vector<Arrival> script) : script_(std::move(script)) {}

  int wait(int timeout_ms) override {
    ++waits_;
    arrive();
    if (!pending_.empty()) {
      return 1;
    }
    if (next_ < script_.size() &&
        (timeout_ms < 0 || script_[next_].at_ms <= now_ms_ + timeout_ms)) {
      now_ms_ = std::max(now_ms_, script_[next_].at_ms);
      arrive();
      return 1;
    }
    if (timeout_ms < 0) {
      over_ = true;  // nothing will ever come: the replay is over
      return 0;
    }
    now_ms_ += timeout_ms;
    ++timeouts_;
    return 0;
  }

  ssize_t read(std::span<uint8_t> bytes) override {
    ++reads_;
    arrive();
    const std::size_t n = std::min(bytes.size(), pending_.size() - taken_);
    std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(taken_), n, bytes.begin());
    taken_ += n;
    if (taken_ == pending_.size()) {
      pending_.clear();
      taken_ = 0;
    }
    return static_cast<ssize_t>(n);
  }

  [[nodiscard]] int64_t now_ms() const { return now_ms_; }
  [[nodiscard]] bool done() const { return over_ || (next_ == script_.size() && pending_.empty()); }
  [[nodiscard]] int waits() const { return waits_; }
  [[nodiscard]] int timeouts() const { return timeouts_; }
  [[nodiscard]] int reads() const { return reads_; }

 private:
  void arrive() {
    while (next_ < script_.size() && script_[next_].at_ms <= now_ms_) {
      pending_ += script_[next_++].bytes;
    }
  }

  std::vector<Arrival> script_;
  std::size_t next_ = 0;
  std::string pending_;  // arrived; the first taken_ bytes have been read
  std::size_t taken_ = 0;
  int64_t now_ms_ = 0;
  bool over_ = false;
  int waits_ = 0;
  int timeouts_ = 0;
  int reads_ = 0;
};

struct Packet {
  int64_t at_ms;
  std::string bytes;
  bool operator==(const Packet&) const = default;
};

class PacketLog final : public PacketSender {
 public:
  explicit PacketLog(const ScriptedPort& port) : port_(port) {}
  int send(const LineBuffer& buffer) override {
    packets.push_back(
        {port_.now_ms(), {reinterpret_cast<const char*>(buffer.data.data()), buffer.len}});
    return static_cast<int>(buffer.len);
  }
  std::vector<Packet> packets;

 private:
  const ScriptedPort& port_;
};

struct Replay {
  std::vector<std::string> chunks;  // as handed to the packer, in order
  std::vector<Packet> packets;      // as a peer receives them, with their times
  int reads = 0;
  int waits = 0;
  int timeouts = 0;  // waits that ran out
};

// The serial loop's data mode over a scripted port, until every byte has
// left as a packet.
inline Replay replay(const std::vector<Arrival>& script, std::size_t read_size,
                     Timing timing = {}) {
  ScriptedPort port{script};
  PacketLog log{port};
  LineBuffer buffer;
  DataPacker packer{buffer, log, timing.threshold};
  SerialInput input{timing.silence_ms, read_size};
  Replay out;
  const std::size_t most_passes = 1000000;
  for (std::size_t pass = 0; pass < most_passes; ++pass) {
    const SerialEvent event = input.next(port, buffer.len > 0);
    if (event.kind == SerialEvent::Kind::chunk) {
      out.chunks.emplace_back(event.bytes.begin(), event.bytes.end());
      packer.on_chunk(event.bytes);
    } else if (event.kind == SerialEvent::Kind::silence) {
      packer.on_silence();
      if (port.done()) {
        break;
      }
    }
  }
  out.packets = log.packets;
  out.reads = port.reads();
  out.waits = port.waits();
  out.timeouts = port.timeouts();
  return out;
}

// The packet rule as a peer sees it: every byte arrives once and in order;
// a packet leaves once more than the threshold (1400 bytes) is gathered (at
// most one chunk more), or exactly the silence (100 ms) after the last byte
// before it.
inline bool keeps_packet_rule(const std::vector<Arrival>& script, const Replay& replay,
                              Timing timing = {}) {
  std::string sent;
  for (const Arrival& a : script) {
    sent += a.bytes;
  }
  std::string received;
  int64_t last_arrival = -1;
  std::size_t next_arrival = 0;
  for (const Packet& p : replay.packets) {
    while (next_arrival < script.size() && script[next_arrival].at_ms <= p.at_ms) {
      last_arrival = script[next_arrival++].at_ms;
    }
    const bool full =
        p.bytes.size() > timing.threshold && p.bytes.size() <= timing.threshold + serial_chunk_size;
    if (!full && p.at_ms != last_arrival + timing.silence_ms) {
      return false;
    }
    received += p.bytes;
  }
  return received == sent;
}

}  // namespace serial_replay
