// Modbus framing: any bytes as a TCP master's stream of requests, and as a
// serial line's answer to a request. A request taken is exactly as long as
// its header says and within the limits; an answer taken carries the
// request's address and a CRC that holds, and rebuilds to the same frame.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_check.h"
#include "mbap_frame.h"
#include "rtu_frame.h"

namespace {

void requests(std::span<const uint8_t> stream) {
  while (!stream.empty()) {
    const modbus::MbapCheck check = modbus::check_mbap_request(stream);
    if (check.state != modbus::MbapState::complete) {
      FUZZ_CHECK((check.state == modbus::MbapState::malformed) ==
                 (check.fault != modbus::MbapFault::none));
      return;
    }
    FUZZ_CHECK(check.header.protocol == 0);
    FUZZ_CHECK(check.size == modbus::mbap_header_size - 1 + check.header.length);
    FUZZ_CHECK(check.size <= modbus::max_adu_size && check.size <= stream.size());
    const std::span<const uint8_t> pdu = modbus::mbap_pdu(stream, check.header);
    FUZZ_CHECK(!pdu.empty() && pdu.size() <= modbus::max_pdu_size);

    // The RTU frame of the request carries the PDU and reads back as one.
    modbus::RtuBuffer frame{};
    const std::size_t size = modbus::build_rtu_frame(check.header.unit, pdu, frame);
    FUZZ_CHECK(size == pdu.size() + 3);
    FUZZ_CHECK(modbus::crc16(std::span<const uint8_t>{frame}.first(size)) == 0);

    modbus::AduBuffer answer{};
    const std::size_t answer_size = modbus::build_mbap_answer(check.header, pdu, answer);
    FUZZ_CHECK(answer_size == check.size);
    stream = stream.subspan(check.size);
  }
}

void answer(uint8_t address, uint8_t function, std::span<const uint8_t> line, bool gap_seen) {
  const modbus::AnswerCheck check = modbus::check_rtu_answer(address, function, line, gap_seen);
  FUZZ_CHECK((check.state == modbus::AnswerState::broken) ==
             (check.fault != modbus::AnswerFault::none));
  if (check.state != modbus::AnswerState::complete) {
    return;
  }
  FUZZ_CHECK(check.size == line.size());
  FUZZ_CHECK(check.size >= modbus::min_rtu_size && check.size <= modbus::max_rtu_size);
  FUZZ_CHECK(line[0] == address);
  FUZZ_CHECK((line[1] & 0x7F) == (function & 0x7F));
  FUZZ_CHECK(modbus::crc16(line) == 0);  // a frame with its CRC leaves no remainder
  modbus::RtuBuffer again{};
  const std::span<const uint8_t> pdu = modbus::rtu_pdu(line);
  FUZZ_CHECK(modbus::build_rtu_frame(address, pdu, again) == line.size());
  FUZZ_CHECK(std::equal(line.begin(), line.end(), again.begin()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 3) {
    return 0;
  }
  const std::span<const uint8_t> input{data, size};
  // The first byte picks the side; an answer's request is the next two.
  if ((data[0] & 1) == 0) {
    requests(input.subspan(1));
  } else {
    const std::span<const uint8_t> line = input.subspan(3);
    answer(data[1], data[2], line, (data[0] & 2) != 0);
    // As the bytes arrive: once complete, an answer stays complete at its gap.
    for (std::size_t n = 0; n <= line.size(); ++n) {
      if (modbus::check_rtu_answer(data[1], data[2], line.first(n), false).state ==
          modbus::AnswerState::complete) {
        FUZZ_CHECK(modbus::check_rtu_answer(data[1], data[2], line.first(n), true).state ==
                   modbus::AnswerState::complete);
        break;
      }
    }
  }
  return 0;
}
