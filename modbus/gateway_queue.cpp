/*
 * Runs the gateway's queue: request() turns a master's request into an RTU frame in a ring of
 * queue_capacity entries, and next() takes one at a time into head_, sends it, and settles it from
 * the bytes line_bytes() gathers: answered, broken and resent, timed out or failed. finish_head()
 * turns that into an MBAP answer or exception for the master. An entry belongs to its slot and
 * that master's generation, so a master that leaves or reconnects never gets an answer meant for
 * an earlier connection. deadline() tells the I/O when next() has work without an event.
 */
#include "gateway_queue.h"

#include <algorithm>

namespace modbus {

// The generation bump orphans entries left by a previous connection on this slot; waiting restarts
// at 0 because those entries are skipped without counting against the new master's share.
void GatewayQueue::master_joined(std::size_t slot) {
  Master& master = masters_[slot];
  master.present = true;
  ++master.generation;
  master.waiting = 0;
  master.counts = {};
}

// Counts are left as they are, so they can still be read after the master has gone.
void GatewayQueue::master_left(std::size_t slot) {
  Master& master = masters_[slot];
  master.present = false;
  // Its entries in the queue no longer match and are skipped when they come up.
  ++master.generation;
  master.waiting = 0;
}

// The ADU was already found complete, so the header length is at least 2 and pdu[0], the function
// code, exists.
std::span<const uint8_t> GatewayQueue::request(std::size_t slot, std::span<const uint8_t> adu,
                                               const MbapHeader& header) {
  Master& master = masters_[slot];
  if (!master.present) {
    return {};
  }
  ++master.counts.requests;
  const std::span<const uint8_t> pdu = mbap_pdu(adu, header);
  // Two limits: the shared ring, and requests_per_master, so a master with 4 waiting is refused
  // even while the ring has room.
  const bool room = queued_ < queue_.size() && master.waiting < requests_per_master;
  if (!room || !line_usable_) {
    if (header.unit == broadcast_address) {
      return {};  // a broadcast is never answered, not even with an exception
    }
    ++master.counts.refused;
    const std::size_t size =
        build_mbap_exception(header, pdu[0], exception_path_unavailable, answer_);
    return std::span<const uint8_t>{answer_}.first(size);
  }
  // The slot after the last queued entry, wrapping: first_=30, queued_=5, capacity 32 gives index
  // 3.
  Entry& entry = queue_[(first_ + queued_) % queue_.size()];
  entry.slot = static_cast<uint8_t>(slot);
  entry.generation = master.generation;
  entry.header = header;
  entry.function = pdu[0];
  entry.frame_size = build_rtu_frame(header.unit, pdu, entry.frame);
  ++queued_;
  ++master.waiting;
  return {};
}

// Bytes beyond the buffer are dropped but flagged, so judge() reports too_long instead of judging
// a cut frame.
void GatewayQueue::line_bytes(std::span<const uint8_t> bytes, int64_t now) {
  if (!head_.active || head_.outcome != Outcome::waiting) {
    // Nothing asked for them: a late answer, another master's traffic, noise.
    line_.stray_bytes += static_cast<uint32_t>(bytes.size());
    return;
  }
  const std::size_t room = head_.received.size() - head_.received_size;
  const std::size_t taken = std::min(room, bytes.size());
  std::copy_n(bytes.begin(), taken, head_.received.begin() + head_.received_size);
  head_.received_size += taken;
  head_.overflow = head_.overflow || taken < bytes.size();
  head_.last_byte_at = now;
  // gap_seen=true is passed only from next(), once frame_gap_ms of silence has followed the last
  // byte.
  judge(false);
}

// Only the outcome is set; the next call to next() sends the 0x0A through finish_head(), with no
// resend for a failed write.
void GatewayQueue::write_failed() {
  ++line_.write_failures;
  if (head_.active) {
    head_.outcome = Outcome::exception;
    head_.exception = exception_path_unavailable;
  }
}

// Neither complete nor broken leaves the outcome waiting, for more bytes, the gap or the deadline.
void GatewayQueue::judge(bool gap_seen) {
  if (head_.overflow) {
    broken_answer(AnswerFault::too_long);
    return;
  }
  const AnswerCheck check = check_rtu_answer(
      head_.entry.header.unit, head_.entry.function,
      std::span<const uint8_t>{head_.received}.first(head_.received_size), gap_seen);
  if (check.state == AnswerState::complete) {
    head_.outcome = Outcome::answered;
  } else if (check.state == AnswerState::broken) {
    broken_answer(check.fault);
  }
}

// Each fault other than a bad CRC or a wrong address is counted as bad_length.
void GatewayQueue::broken_answer(AnswerFault fault) {
  switch (fault) {
    case AnswerFault::bad_crc:
      ++line_.bad_crc;
      break;
    case AnswerFault::wrong_address:
      ++line_.wrong_address;
      break;
    default:
      ++line_.bad_length;
      break;
  }
  if (owner_present(head_.entry)) {
    ++masters_[head_.entry.slot].counts.bad_frames;
  }
  // The frame is dropped; the request waits on for a good answer until its
  // deadline, or goes out again once the line has been silent.
  head_.received_size = 0;
  head_.overflow = false;
  if (head_.tries_left > 0) {
    --head_.tries_left;
    head_.outcome = Outcome::resend;
    // The resend waits one frame gap after the last byte heard: last byte at 500 with a 2 ms gap
    // resends at 502.
    head_.resend_at = head_.last_byte_at + config_.frame_gap_ms;
  }
}

GatewayAction GatewayQueue::next(int64_t now) {
  // The gap is judged before the deadline, so an answer the silence completes wins over a timeout
  // due at the same moment.
  if (head_.active) {
    if (head_.outcome == Outcome::waiting && head_.received_size > 0 &&
        now >= head_.last_byte_at + config_.frame_gap_ms) {
      judge(true);
    }
    if (head_.outcome == Outcome::waiting && now >= head_.answer_deadline) {
      ++line_.timeouts;
      head_.received_size = 0;
      if (head_.tries_left > 0) {
        --head_.tries_left;
        head_.outcome = Outcome::resend;
        // Nothing usable was heard, so the resend goes out at once.
        head_.resend_at = now;
      } else {
        head_.outcome = Outcome::exception;
        head_.exception = exception_no_response;
      }
    }
    switch (head_.outcome) {
      case Outcome::waiting:
        return {};
      case Outcome::resend:
        if (now < head_.resend_at) {
          return {};
        }
        ++line_.resends;
        return send_head(now);
      case Outcome::answered:
      case Outcome::exception:
        return finish_head(now);
    }
  }
  // A new request starts only once the line is free again, after a turnaround or a frame gap.
  while (queued_ > 0 && now >= line_free_at_) {
    const Entry& entry = queue_[first_];
    first_ = (first_ + 1) % queue_.size();
    --queued_;
    if (!owner_present(entry)) {
      continue;  // its master went before its turn
    }
    --masters_[entry.slot].waiting;
    // The line became unusable while this request waited: one 0x0A per call; a broadcast is
    // dropped.
    if (!line_usable_) {
      if (entry.header.unit == broadcast_address) {
        continue;
      }
      ++masters_[entry.slot].counts.refused;
      return exception_to(entry, exception_path_unavailable);
    }
    head_ = {};
    head_.active = true;
    head_.entry = entry;
    // retries=0 means the request is sent once and never again.
    head_.tries_left = config_.retries;
    return send_head(now);
  }
  return {};
}

GatewayAction GatewayQueue::send_head(int64_t now) {
  ++line_.sent;
  const Entry& entry = head_.entry;
  // Rounded up: 8 bytes at 87 µs is 696 µs, so 1 ms.
  const int64_t on_wire = send_time_ms(entry.frame_size);
  if (entry.header.unit == broadcast_address) {
    // Nobody answers; every slave gets the turnaround to act on it.
    ++line_.broadcasts;
    head_.active = false;
    // Nothing is kept on the line: at now=1000 with 1 ms on the wire and a 100 ms turnaround the
    // next request may start at 1101.
    line_free_at_ = now + on_wire + config_.turnaround_ms;
  } else {
    head_.outcome = Outcome::waiting;
    head_.received_size = 0;
    head_.overflow = false;
    head_.answer_deadline = now + on_wire + config_.response_timeout_ms;
  }
  // The bytes view head_'s copy of the frame and change when head_ is next replaced.
  return {GatewayAction::Kind::write_line, entry.slot,
          std::span<const uint8_t>{entry.frame}.first(entry.frame_size)};
}

// With bytes heard, the line is free a frame gap after the last of them but not before now; with
// none (a timeout, a failed write), a frame gap from now.
GatewayAction GatewayQueue::finish_head(int64_t now) {
  head_.active = false;
  const Entry& entry = head_.entry;
  // The next request waits for the frame gap after the last byte heard.
  line_free_at_ = std::max(now, head_.received_size > 0 ? head_.last_byte_at + config_.frame_gap_ms
                                                        : now + config_.frame_gap_ms);
  if (head_.outcome == Outcome::answered) {
    ++line_.answers;
    if (!owner_present(entry)) {
      ++line_.discarded;
      // The answer is counted and dropped, and next(now) is tried at once so the caller still gets
      // the following action from this call.
      return next(now);
    }
    ++masters_[entry.slot].counts.answers;
    return answer_with(
        entry, rtu_pdu(std::span<const uint8_t>{head_.received}.first(head_.received_size)));
  }
  if (!owner_present(entry)) {
    return next(now);
  }
  // 0x0B counts as a timeout; any other code here, such as 0x0A after a failed write, as refused.
  if (head_.exception == exception_no_response) {
    ++masters_[entry.slot].counts.timeouts;
  } else {
    ++masters_[entry.slot].counts.refused;
  }
  return exception_to(entry, head_.exception);
}

// Every answer is built in the one answer_ buffer, so an action's bytes hold only until the next
// answer is built.
GatewayAction GatewayQueue::answer_with(const Entry& entry, std::span<const uint8_t> pdu) {
  const std::size_t size = build_mbap_answer(entry.header, pdu, answer_);
  return {GatewayAction::Kind::answer, entry.slot, std::span<const uint8_t>{answer_}.first(size)};
}

GatewayAction GatewayQueue::exception_to(const Entry& entry, uint8_t code) {
  const std::size_t size = build_mbap_exception(entry.header, entry.function, code, answer_);
  return {GatewayAction::Kind::answer, entry.slot, std::span<const uint8_t>{answer_}.first(size)};
}

// Mirrors the checks in next(): waiting with bytes wakes at the sooner of the gap's end and the
// answer deadline; with no request anywhere it is no_deadline.
int64_t GatewayQueue::deadline() const {
  if (head_.active) {
    switch (head_.outcome) {
      case Outcome::waiting:
        return head_.received_size > 0
                   ? std::min(head_.answer_deadline, head_.last_byte_at + config_.frame_gap_ms)
                   : head_.answer_deadline;
      case Outcome::resend:
        return head_.resend_at;
      case Outcome::answered:
      case Outcome::exception:
        return 0;  // at once
    }
  }
  return queued_ > 0 ? line_free_at_ : no_deadline;
}

// Presence alone is not enough: a reconnect on the slot sets present again, and only the
// generation tells its entries from older ones.
bool GatewayQueue::owner_present(const Entry& entry) const {
  const Master& master = masters_[entry.slot];
  return master.present && master.generation == entry.generation;
}

int64_t GatewayQueue::send_time_ms(std::size_t bytes) const {
  // The product is taken in 64 bits before the division, so a large character time cannot overflow
  // it.
  return static_cast<int64_t>((uint64_t{bytes} * config_.character_us + 999) / 1000);
}

}  // namespace modbus
