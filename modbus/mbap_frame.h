// Modbus TCP framing: the MBAP header that starts each request and answer on
// a TCP connection (transaction id, protocol id, length, unit id), the check
// of a request as it arrives, and the answers the gateway writes back: the
// slave's PDU under the request's transaction id, or an exception of its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace modbus {

// Transaction id (2), protocol id (2), length (2), unit id (1).
inline constexpr std::size_t mbap_header_size = 7;
// A PDU is a function code and at most 252 bytes of data, so that it fits an
// RTU frame of 256 bytes with the address and the CRC.
inline constexpr std::size_t max_pdu_size = 253;
// The header's length counts the unit id and the PDU.
inline constexpr uint16_t min_mbap_length = 2;
inline constexpr uint16_t max_mbap_length = 1 + max_pdu_size;
// The largest request or answer on a TCP connection.
inline constexpr std::size_t max_adu_size = mbap_header_size - 1 + max_mbap_length;

using AduBuffer = std::array<uint8_t, max_adu_size>;

struct MbapHeader {
  uint16_t transaction = 0;
  uint16_t protocol = 0;
  uint16_t length = 0;  // unit id and PDU
  uint8_t unit = 0;

  friend bool operator==(const MbapHeader&, const MbapHeader&) = default;
};

enum class MbapState {
  need_more,  // the request is not complete yet
  complete,   // `size` bytes are one request
  malformed,  // the stream cannot be read as Modbus TCP: the connection ends
};

// Why a header is malformed (none for the other states).
enum class MbapFault {
  none,
  protocol,       // protocol id other than 0
  length_short,   // length below 2: no function code
  length_long,    // length beyond 254
  length_vs_pdu,  // the length disagrees with the PDU its function code defines
};

struct MbapCheck {
  MbapState state = MbapState::need_more;
  MbapFault fault = MbapFault::none;
  MbapHeader header;
  std::size_t size = 0;  // the whole request, header included, when complete
};

// Looks at the bytes received so far on a connection, the first of them the
// start of a request. A header is judged as soon as its 7 bytes are there (a
// bad one need not wait for its body); the PDU of the function codes whose
// request size is fixed (1 to 6) or carried in it (15, 16) must be exactly as
// long as the header says, since a disagreement leaves no way to find the
// next request in the stream. Other function codes pass unchecked.
[[nodiscard]] MbapCheck check_mbap_request(std::span<const uint8_t> received);

// The PDU of a complete request: the bytes after the header.
[[nodiscard]] std::span<const uint8_t> mbap_pdu(std::span<const uint8_t> request,
                                                const MbapHeader& header);

// The answer to a request: the request's transaction id and unit id and the
// PDU given (1 to 253 bytes), written into `out`. Returns the answer's size.
std::size_t build_mbap_answer(const MbapHeader& request, std::span<const uint8_t> pdu,
                              AduBuffer& out);

// Exception codes the gateway answers on its own behalf.
inline constexpr uint8_t exception_path_unavailable = 0x0A;  // queue full, line unusable
inline constexpr uint8_t exception_no_response = 0x0B;       // the slave did not answer
inline constexpr uint8_t exception_flag = 0x80;              // set on an exception's function code

// An exception answer: the request's function code with 0x80 set and the
// code. Returns the answer's size (9).
std::size_t build_mbap_exception(const MbapHeader& request, uint8_t function, uint8_t code,
                                 AduBuffer& out);

}  // namespace modbus
