/*
 * Builds Modbus RTU request frames and judges a slave's answer as its bytes arrive. crc16 uses a
 * table computed at compile time, and build_rtu_frame appends the CRC low byte first.
 * expected_answer_size predicts an answer's length from the function code and its first bytes.
 * check_rtu_answer uses that prediction to accept an exact, valid answer before the frame gap, and
 * judges whatever was read once the gap comes. rtu_pdu then strips the address and CRC from an
 * accepted answer.
 */
#include "rtu_frame.h"

#include <algorithm>
#include <numeric>

namespace modbus {

namespace {

// Runs each byte value through eight shift steps with the reflected polynomial, so crc16 needs one
// lookup per byte instead of eight bit steps.
constexpr std::array<uint16_t, 256> crc_table = [] {
  std::array<uint16_t, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    uint16_t crc = static_cast<uint16_t>(byte);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1) != 0 ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    table[byte] = crc;
  }
  return table;
}();

// The sent CRC is the last two bytes, low byte first. Both callers reach this only with at least 4
// bytes.
bool crc_holds(std::span<const uint8_t> frame) {
  const std::size_t body = frame.size() - 2;
  const uint16_t sent = static_cast<uint16_t>(frame[body] | (frame[body + 1] << 8));
  return crc16(frame.first(body)) == sent;
}

// Accepts either the request's code or its exception form with the high bit set, e.g. 0x03 or 0x83
// for function 3.
bool function_matches(uint8_t function, uint8_t answered) {
  return answered == function || answered == (function | exception_flag);
}

}  // namespace

uint16_t crc16(std::span<const uint8_t> bytes) {
  // Starts at 0xFFFF and folds in each byte with one table lookup.
  return std::accumulate(
      bytes.begin(), bytes.end(), uint16_t{0xFFFF}, [](uint16_t crc, uint8_t byte) {
        return static_cast<uint16_t>((crc >> 8) ^ crc_table[(crc ^ byte) & 0xFF]);
      });
}

std::size_t build_rtu_frame(uint8_t address, std::span<const uint8_t> pdu, RtuBuffer& out) {
  // A PDU longer than max_pdu_size is cut to it, so the frame never overruns RtuBuffer (1 +
  // max_pdu_size + 2 bytes).
  const std::size_t pdu_size = std::min(pdu.size(), max_pdu_size);
  out[0] = address;
  std::copy_n(pdu.begin(), pdu_size, out.begin() + 1);
  const uint16_t crc = crc16(std::span<const uint8_t>{out}.first(1 + pdu_size));
  out[1 + pdu_size] = static_cast<uint8_t>(crc & 0xFF);
  out[2 + pdu_size] = static_cast<uint8_t>(crc >> 8);
  // E.g. a 5-byte PDU gives 1 + 5 + 2 = 8 bytes, as in the tests' read request frame.
  return pdu_size + 3;
}

std::size_t expected_answer_size(uint8_t function, std::span<const uint8_t> received) {
  if (received.size() < 2) {
    return 0;
  }
  // The exception form is tested first, so a 0x83 answer to function 3 is sized as 5 bytes and not
  // as a read.
  if (received[1] == (function | exception_flag)) {
    return 5;  // address, function | 0x80, exception code, CRC
  }
  if (received[1] != function) {
    return 0;
  }
  // For reads the third byte is the byte count: a count of 6 gives 5 + 6 = 11 bytes.
  switch (function) {
    case 1:
    case 2:
    case 3:
    case 4:
      // address, function, byte count, the bytes, CRC
      return received.size() < 3 ? 0 : 5 + std::size_t{received[2]};
    case 5:
    case 6:
    case 15:
    case 16:
      return 8;  // address, function, two words echoed, CRC
    default:
      return 0;
  }
}

AnswerCheck check_rtu_answer(uint8_t address, uint8_t function, std::span<const uint8_t> received,
                             bool gap_seen) {
  const std::size_t expected = expected_answer_size(function, received);
  const auto broken = [](AnswerFault fault) { return AnswerCheck{AnswerState::broken, fault, 0}; };
  // Before the gap only an exact-size frame with the right address and CRC completes. Anything
  // longer than any frame is broken at once; everything else returns the default incomplete check
  // and waits.
  if (!gap_seen) {
    if (received.size() > max_rtu_size) {
      return broken(AnswerFault::too_long);
    }
    if (expected != 0 && received.size() == expected && received[0] == address &&
        crc_holds(received)) {
      return {AnswerState::complete, AnswerFault::none, expected};
    }
    return {};
  }
  // The gap came: what was read is the whole frame.
  if (received.size() > max_rtu_size) {
    return broken(AnswerFault::too_long);
  }
  // Fewer than 4 bytes, or fewer than the size the function predicts, is cut_short.
  if (received.size() < min_rtu_size || (expected != 0 && received.size() < expected)) {
    return broken(AnswerFault::cut_short);
  }
  // The CRC is checked before the address and function, so a corrupted frame counts as bad_crc
  // rather than as another slave's.
  if (!crc_holds(received)) {
    return broken(AnswerFault::bad_crc);
  }
  if (received[0] != address) {
    return broken(AnswerFault::wrong_address);
  }
  if (!function_matches(function, received[1])) {
    return broken(AnswerFault::wrong_function);
  }
  // A frame with a good CRC but longer than its function's answer is still refused.
  if (expected != 0 && received.size() > expected) {
    return broken(AnswerFault::too_long);
  }
  // When the size cannot be predicted (expected is 0), the whole frame bounded by the gap is taken
  // as it is.
  return {AnswerState::complete, AnswerFault::none, received.size()};
}

std::span<const uint8_t> rtu_pdu(std::span<const uint8_t> answer) {
  // Drops the address at the front and the two CRC bytes at the end; a complete answer has at
  // least 5 bytes.
  return answer.subspan(1, answer.size() - 3);
}

}  // namespace modbus
