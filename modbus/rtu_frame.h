// Modbus RTU framing on the serial line: a request's frame (slave address,
// PDU, CRC-16) and the check of the slave's answer as its bytes arrive.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "mbap_frame.h"

namespace modbus {

// Address, PDU, CRC.
inline constexpr std::size_t max_rtu_size = 1 + max_pdu_size + 2;
// The shortest frame: address, function code, CRC.
inline constexpr std::size_t min_rtu_size = 4;
// Unit id 0 addresses every slave; none answers.
inline constexpr uint8_t broadcast_address = 0;

using RtuBuffer = std::array<uint8_t, max_rtu_size>;

// CRC-16/Modbus (reflected polynomial 0xA001, initial 0xFFFF). On the line
// its low byte goes first.
[[nodiscard]] uint16_t crc16(std::span<const uint8_t> bytes);

// The request's RTU frame: `address` (the unit id), the PDU (1 to 253
// bytes) and its CRC, written into `out`. Returns the frame's size.
std::size_t build_rtu_frame(uint8_t address, std::span<const uint8_t> pdu, RtuBuffer& out);

// The size of the answer to `function` once its first bytes are there: 5 for
// an exception, 8 for the echo of a write (5, 6, 15, 16), 5 plus the byte
// count for a read (1 to 4); 0 while it cannot be known yet, and for other
// function codes, whose answer ends with the frame gap.
[[nodiscard]] std::size_t expected_answer_size(uint8_t function, std::span<const uint8_t> received);

enum class AnswerState {
  incomplete,  // more may come: wait for bytes or the frame gap
  complete,    // `size` bytes are the slave's good answer
  broken,      // not an answer to the request: counted, not used
};

enum class AnswerFault {
  none,
  bad_crc,
  wrong_address,
  wrong_function,  // neither the request's function code nor its exception
  cut_short,       // fewer bytes than the frame needs
  too_long,        // more bytes than the function's answer has, or than any frame
};

struct AnswerCheck {
  AnswerState state = AnswerState::incomplete;
  AnswerFault fault = AnswerFault::none;
  std::size_t size = 0;
};

// Judges the bytes read from the line since the request went out.
// `gap_seen`: the line has been silent for the frame gap after them, so they
// are the whole frame. Before the gap an answer of known size is complete
// when exactly that many bytes carry the right address, function and CRC;
// anything else waits for the gap and is judged then.
[[nodiscard]] AnswerCheck check_rtu_answer(uint8_t address, uint8_t function,
                                           std::span<const uint8_t> received, bool gap_seen);

// The PDU of a complete answer: the bytes between the address and the CRC.
[[nodiscard]] std::span<const uint8_t> rtu_pdu(std::span<const uint8_t> answer);

}  // namespace modbus
