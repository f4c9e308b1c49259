/*
 * Table-driven tests of check_mbap_request on whole, partial and malformed Modbus TCP requests,
 * and of building answers and exceptions under a request's transaction id. Each case gives the
 * received bytes as hex and the expected state, fault and size. A size of 0 goes with every state
 * other than complete. The second test takes a checked request's header through mbap_pdu,
 * build_mbap_answer and build_mbap_exception and compares the bytes out.
 */
#include "mbap_frame.h"

#include <gtest/gtest.h>

#include <vector>

#include "frame_test_support.h"

namespace {

using modbus::MbapFault;
using modbus::MbapState;

TEST(MbapFrame, ChecksRequestsAsTheyArrive) {
  struct Case {
    const char* what;
    const char* received;
    MbapState state;
    MbapFault fault;
    std::size_t size;
  };
  // A complete size is the six header bytes plus the header's length field: length 6 gives 12 and
  // length 0x0B gives 17. Bytes of a following request are not counted. Reads and writes of
  // several registers are also checked against their PDU's own fields, while an unknown function
  // code passes on its length field alone. Length 255 is refused from the header alone, but 254
  // waits for its body.
  const Case cases[] = {
      {"a read of holding registers", "00 01 00 00 00 06 11 03 00 6B 00 03", MbapState::complete,
       MbapFault::none, 12},
      {"the next request's first bytes stay behind", "00 01 00 00 00 06 11 03 00 6B 00 03 00 02 00",
       MbapState::complete, MbapFault::none, 12},
      {"a header alone", "00 01 00 00 00 06 11", MbapState::need_more, MbapFault::none, 0},
      {"half a header", "00 01 00", MbapState::need_more, MbapFault::none, 0},
      {"a write of two registers", "12 34 00 00 00 0B 11 10 00 01 00 02 04 00 0A 01 02",
       MbapState::complete, MbapFault::none, 17},
      {"an unknown function code passes", "00 07 00 00 00 04 0A 41 01 02", MbapState::complete,
       MbapFault::none, 10},
      {"the shortest request", "00 07 00 00 00 02 0A 41", MbapState::complete, MbapFault::none, 8},
      {"protocol id 1", "00 01 00 01 00 06 11 03 00 6B 00 03", MbapState::malformed,
       MbapFault::protocol, 0},
      {"length 1: no function code", "00 01 00 00 00 01 11", MbapState::malformed,
       MbapFault::length_short, 0},
      {"length 0", "00 01 00 00 00 00 11", MbapState::malformed, MbapFault::length_short, 0},
      {"length 255, judged on the header alone", "00 01 00 00 00 FF 11", MbapState::malformed,
       MbapFault::length_long, 0},
      {"length 254 waits for its body", "00 01 00 00 00 FE 11 41", MbapState::need_more,
       MbapFault::none, 0},
      {"a read shorter than its PDU", "00 01 00 00 00 05 11 03 00 6B 00", MbapState::malformed,
       MbapFault::length_vs_pdu, 0},
      {"a read longer than its PDU", "00 01 00 00 00 07 11 03 00 6B 00 03 00", MbapState::malformed,
       MbapFault::length_vs_pdu, 0},
      {"a write of several shorter than its byte count",
       "12 34 00 00 00 0A 11 10 00 01 00 02 04 00 0A 01", MbapState::malformed,
       MbapFault::length_vs_pdu, 0},
      {"a write of several without its byte count", "12 34 00 00 00 06 11 10 00 01 00",
       MbapState::malformed, MbapFault::length_vs_pdu, 0},
  };
  // SCOPED_TRACE labels any failure with the case's description.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> received = hex_bytes(c.received);
    const modbus::MbapCheck check = modbus::check_mbap_request(received);
    EXPECT_EQ(check.state, c.state);
    EXPECT_EQ(check.fault, c.fault);
    EXPECT_EQ(check.size, c.size);
  }
}

TEST(MbapFrame, AnswersUnderTheRequestsTransaction) {
  // The transaction bytes BE EF must come back unchanged in every answer built below.
  const std::vector<uint8_t> request = hex_bytes("BE EF 00 00 00 06 11 03 00 6B 00 03");
  const modbus::MbapCheck check = modbus::check_mbap_request(request);
  ASSERT_EQ(check.state, MbapState::complete);
  // mbap_pdu yields the bytes after the unit id: function code, address and count.
  EXPECT_EQ(std::vector<uint8_t>(modbus::mbap_pdu(request, check.header).begin(),
                                 modbus::mbap_pdu(request, check.header).end()),
            hex_bytes("03 00 6B 00 03"));

  modbus::AduBuffer out{};
  const std::vector<uint8_t> pdu = hex_bytes("03 06 02 2B 00 00 00 64");
  // The answer's length field is 9: the unit id plus the 8-byte PDU, with the unit id 0x11 kept
  // from the request.
  std::size_t size = modbus::build_mbap_answer(check.header, pdu, out);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<long>(size)),
            hex_bytes("BE EF 00 00 00 09 11 03 06 02 2B 00 00 00 64"));

  // The exception PDU is the function code with its high bit set (3 becomes 0x83) plus the
  // exception code, so the length field is 3.
  size = modbus::build_mbap_exception(check.header, 3, modbus::exception_no_response, out);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<long>(size)),
            hex_bytes("BE EF 00 00 00 03 11 83 0B"));
  size = modbus::build_mbap_exception(check.header, 3, modbus::exception_path_unavailable, out);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<long>(size)),
            hex_bytes("BE EF 00 00 00 03 11 83 0A"));
}

}  // namespace
