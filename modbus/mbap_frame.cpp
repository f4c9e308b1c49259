#include "mbap_frame.h"

#include <algorithm>

namespace modbus {

namespace {

uint16_t word_at(std::span<const uint8_t> bytes, std::size_t at) {
  return static_cast<uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

void put_word(AduBuffer& out, std::size_t at, uint16_t value) {
  out[at] = static_cast<uint8_t>(value >> 8);
  out[at + 1] = static_cast<uint8_t>(value & 0xFF);
}

// The PDU size a request of this function code must have, judged from the
// PDU bytes there so far; 0 while unknown, or for a function code whose
// request is not checked.
std::size_t request_pdu_size(std::span<const uint8_t> pdu) {
  if (pdu.empty()) {
    return 0;
  }
  switch (pdu[0]) {
    case 1:  // read coils, discrete inputs, holding and input registers:
    case 2:  // address and quantity
    case 3:
    case 4:
    case 5:  // write one coil or register: address and value
    case 6:
      return 5;
    case 15:  // write several: address, quantity, byte count, the bytes
    case 16:
      return pdu.size() > 5 ? 6 + std::size_t{pdu[5]} : 0;
    default:
      return 0;
  }
}

}  // namespace

MbapCheck check_mbap_request(std::span<const uint8_t> received) {
  MbapCheck check;
  if (received.size() < mbap_header_size) {
    return check;
  }
  check.header = {word_at(received, 0), word_at(received, 2), word_at(received, 4), received[6]};
  const auto malformed = [&check](MbapFault fault) {
    check.state = MbapState::malformed;
    check.fault = fault;
    return check;
  };
  if (check.header.protocol != 0) {
    return malformed(MbapFault::protocol);
  }
  if (check.header.length < min_mbap_length) {
    return malformed(MbapFault::length_short);
  }
  if (check.header.length > max_mbap_length) {
    return malformed(MbapFault::length_long);
  }
  const std::size_t frame = mbap_header_size - 1 + check.header.length;
  const std::size_t pdu_length = check.header.length - 1u;
  const std::span<const uint8_t> pdu_so_far =
      received.subspan(mbap_header_size, std::min(received.size(), frame) - mbap_header_size);
  const std::size_t needed = request_pdu_size(pdu_so_far);
  // A write of several whose header is too short to hold its byte count.
  const bool no_count =
      !pdu_so_far.empty() && (pdu_so_far[0] == 15 || pdu_so_far[0] == 16) && pdu_length < 6;
  if (no_count || (needed != 0 && needed != pdu_length)) {
    return malformed(MbapFault::length_vs_pdu);
  }
  if (received.size() >= frame) {
    check.state = MbapState::complete;
    check.size = frame;
  }
  return check;
}

std::span<const uint8_t> mbap_pdu(std::span<const uint8_t> request, const MbapHeader& header) {
  return request.subspan(mbap_header_size, header.length - 1u);
}

std::size_t build_mbap_answer(const MbapHeader& request, std::span<const uint8_t> pdu,
                              AduBuffer& out) {
  const std::size_t pdu_size = std::min(pdu.size(), max_pdu_size);
  put_word(out, 0, request.transaction);
  put_word(out, 2, 0);
  put_word(out, 4, static_cast<uint16_t>(1 + pdu_size));
  out[6] = request.unit;
  std::copy_n(pdu.begin(), pdu_size, out.begin() + mbap_header_size);
  return mbap_header_size + pdu_size;
}

std::size_t build_mbap_exception(const MbapHeader& request, uint8_t function, uint8_t code,
                                 AduBuffer& out) {
  const std::array<uint8_t, 2> pdu{static_cast<uint8_t>(function | exception_flag), code};
  return build_mbap_answer(request, pdu, out);
}

}  // namespace modbus
