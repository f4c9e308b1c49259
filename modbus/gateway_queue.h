// The Modbus gateway's decisions, as a step function with the clock passed
// in: several masters' requests wait in one queue and go to the serial line
// one at a time; the line's answer (or its absence) completes exactly the
// request on the line and goes to the master and transaction that sent it.
//
// The I/O around it feeds it what happened (a master came or went, a request
// arrived, bytes came from the line, a write failed) and then calls next()
// until it says there is nothing to do: each call gives one thing to do (write
// a frame to the line, write an answer to a master). Between events the I/O
// waits until deadline(); with no request anywhere that is never, so an idle
// gateway does not wake.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "mbap_frame.h"
#include "rtu_frame.h"

namespace modbus {

inline constexpr std::size_t max_masters = 8;
// Requests one master may have waiting (pipelined); more are refused with
// 0x0A, so that one master cannot fill the queue for the others.
inline constexpr std::size_t requests_per_master = 4;
inline constexpr std::size_t queue_capacity = max_masters * requests_per_master;
inline constexpr int64_t no_deadline = std::numeric_limits<int64_t>::max();

struct QueueConfig {
  uint32_t response_timeout_ms = 1000;  // from the request's last byte on the wire
  uint32_t turnaround_ms = 100;         // after a broadcast, before the next request
  uint32_t retries = 0;                 // resends after a broken answer or none
  uint32_t frame_gap_ms = 2;            // silence that ends an answer (and parts frames)
  uint32_t character_us = 87;           // one character on the line, for a request's send time
};

// A master's counts since it connected.
struct MasterCounts {
  uint32_t requests = 0;
  uint32_t answers = 0;     // the slave's answers passed on (exception answers included)
  uint32_t timeouts = 0;    // 0x0B: no usable answer in time
  uint32_t bad_frames = 0;  // broken answers to its requests
  uint32_t refused = 0;     // 0x0A: its queue share full, or the line unusable

  friend bool operator==(const MasterCounts&, const MasterCounts&) = default;
};

// The line's counts since the start.
struct LineCounts {
  uint32_t sent = 0;  // frames written, resends and broadcasts included
  uint32_t answers = 0;
  uint32_t timeouts = 0;
  uint32_t bad_crc = 0;
  uint32_t wrong_address = 0;
  uint32_t bad_length = 0;  // cut short, too long, another function's answer
  uint32_t resends = 0;
  uint32_t broadcasts = 0;
  uint32_t discarded = 0;    // answers read for a master that had gone
  uint32_t stray_bytes = 0;  // bytes with no request on the line
  uint32_t write_failures = 0;

  friend bool operator==(const LineCounts&, const LineCounts&) = default;
};

struct GatewayAction {
  enum class Kind { none, write_line, answer };
  Kind kind = Kind::none;
  std::size_t master = 0;          // for an answer
  std::span<const uint8_t> bytes;  // valid until the next call
};

class GatewayQueue {
 public:
  explicit GatewayQueue(const QueueConfig& config) : config_(config) {}

  // A master connected on this slot (below max_masters): its counts start anew.
  void master_joined(std::size_t slot);
  // It went: its waiting requests are dropped; an answer to its request on
  // the line is still read, then discarded and counted.
  void master_left(std::size_t slot);

  // A complete request (check_mbap_request said so) from the master on
  // `slot`. Returns the answer to write to it at once when the request is
  // refused (0x0A), else nothing: the request waits its turn.
  std::span<const uint8_t> request(std::size_t slot, std::span<const uint8_t> adu,
                                   const MbapHeader& header);

  // Bytes read from the serial line at `now`.
  void line_bytes(std::span<const uint8_t> bytes, int64_t now);
  // The frame next() gave could not be written: its master gets 0x0A.
  void write_failed();
  // Whether the line can be used at all (the port is open); while it cannot,
  // each request is answered 0x0A.
  void set_line_usable(bool usable) { line_usable_ = usable; }

  // The next thing to do at `now`; none when there is nothing until deadline().
  GatewayAction next(int64_t now);
  // When next() must be called again with no event in between (no_deadline:
  // only an event can give it work).
  [[nodiscard]] int64_t deadline() const;

  [[nodiscard]] const MasterCounts& master_counts(std::size_t slot) const {
    return masters_[slot].counts;
  }
  [[nodiscard]] const LineCounts& line_counts() const { return line_; }
  [[nodiscard]] bool request_on_line() const { return head_.active; }

 private:
  struct Entry {
    uint8_t slot = 0;
    uint32_t generation = 0;
    MbapHeader header;
    uint8_t function = 0;
    RtuBuffer frame{};  // the request as the line gets it
    std::size_t frame_size = 0;
  };
  struct Master {
    bool present = false;
    uint32_t generation = 0;
    uint32_t waiting = 0;  // its entries in the queue
    MasterCounts counts;
  };
  enum class Outcome { waiting, answered, exception, resend };
  struct OnLine {
    bool active = false;
    Entry entry;
    Outcome outcome = Outcome::waiting;
    uint8_t exception = 0;
    int64_t answer_deadline = 0;
    int64_t resend_at = 0;
    uint32_t tries_left = 0;
    RtuBuffer received{};
    std::size_t received_size = 0;
    bool overflow = false;
    int64_t last_byte_at = 0;
  };

  GatewayAction send_head(int64_t now);
  GatewayAction finish_head(int64_t now);
  GatewayAction answer_with(const Entry& entry, std::span<const uint8_t> pdu);
  GatewayAction exception_to(const Entry& entry, uint8_t code);
  void judge(bool gap_seen);
  void broken_answer(AnswerFault fault);
  [[nodiscard]] bool owner_present(const Entry& entry) const;
  [[nodiscard]] int64_t send_time_ms(std::size_t bytes) const;

  QueueConfig config_;
  std::array<Master, max_masters> masters_{};
  std::array<Entry, queue_capacity> queue_{};
  std::size_t first_ = 0;
  std::size_t queued_ = 0;
  OnLine head_;
  int64_t line_free_at_ = 0;
  bool line_usable_ = true;
  LineCounts line_;
  AduBuffer answer_{};
};

}  // namespace modbus
