/*
 * Checks that build_rtu_frame puts an address and a PDU together with the right trailing CRC
 * bytes, and that check_rtu_answer sorts received bytes into complete, incomplete or broken
 * answers with a fault. Both tests walk tables of hex-text cases under SCOPED_TRACE, so a failing
 * row names itself. In check_rtu_answer the gap flag decides a lot. Bytes that cannot yet be
 * proven a whole answer stay incomplete with no fault. Once the gap is seen, the same bytes become
 * broken with a fault, or complete when their length cannot be known in advance.
 */
#include "rtu_frame.h"

#include <gtest/gtest.h>

#include <vector>

#include "frame_test_support.h"

namespace {

using modbus::AnswerFault;
using modbus::AnswerState;

// Frames whose CRC bytes come from the Modbus serial line guide's examples
// and from a bitwise CRC computed apart from the code under test.
TEST(RtuFrame, BuildsRequestsWithTheirCrc) {
  // One frame row: the slave address, the PDU and the whole expected frame, both as
  // space-separated hex text.
  struct Case {
    uint8_t address;
    const char* pdu;
    const char* frame;
  };
  const Case cases[] = {
      {0x11, "03 00 6B 00 03", "11 03 00 6B 00 03 76 87"},
      {0x01, "03 00 00 00 0A", "01 03 00 00 00 0A C5 CD"},
      {0x01, "04 00 00 00 01", "01 04 00 00 00 01 31 CA"},
      {0x11, "05 00 AC FF 00", "11 05 00 AC FF 00 4E 8B"},
      {0x11, "0F 00 13 00 0A 02 CD 01", "11 0F 00 13 00 0A 02 CD 01 BF 0B"},
      {0x11, "10 00 01 00 02 04 00 0A 01 02", "11 10 00 01 00 02 04 00 0A 01 02 C6 F0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    const std::vector<uint8_t> pdu = hex_bytes(c.pdu);
    modbus::RtuBuffer out{};
    // Only the first `size` bytes of the fixed buffer belong to the frame. For the first row that
    // is 1 address byte, 5 PDU bytes and 2 CRC bytes, so 8.
    const std::size_t size = modbus::build_rtu_frame(c.address, pdu, out);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<long>(size)),
              hex_bytes(c.frame));
  }
}

TEST(RtuFrame, JudgesAnswers) {
  struct Case {
    const char* what;
    uint8_t address;
    uint8_t function;
    const char* received;
    bool gap_seen;
    AnswerState state;
    AnswerFault fault;
  };
  // In the first row the byte count 06 fixes the length: 3 header bytes, 6 data bytes and 2 CRC
  // bytes make the 11 bytes given. Function 0x41 has no such rule, so it completes only at the
  // gap. Its exception form 0x81 ends at 5 bytes.
  const Case cases[] = {
      {"a read, complete on its byte count before the gap", 0x11, 3,
       "11 03 06 02 2B 00 00 00 64 C8 BA", false, AnswerState::complete, AnswerFault::none},
      {"the same read one byte short waits", 0x11, 3, "11 03 06 02 2B 00 00 00 64 C8", false,
       AnswerState::incomplete, AnswerFault::none},
      {"the same read one byte short at the gap", 0x11, 3, "11 03 06 02 2B 00 00 00 64 C8", true,
       AnswerState::broken, AnswerFault::cut_short},
      {"a write's echo", 0x11, 5, "11 05 00 AC FF 00 4E 8B", false, AnswerState::complete,
       AnswerFault::none},
      {"an exception answer", 0x01, 3, "01 83 02 C0 F1", false, AnswerState::complete,
       AnswerFault::none},
      {"a bad CRC waits for the gap", 0x11, 3, "11 03 06 02 2B 00 00 00 64 C8 BB", false,
       AnswerState::incomplete, AnswerFault::none},
      {"a bad CRC at the gap", 0x11, 3, "11 03 06 02 2B 00 00 00 64 C8 BB", true,
       AnswerState::broken, AnswerFault::bad_crc},
      {"another slave's good frame", 0x01, 5, "11 05 00 AC FF 00 4E 8B", true, AnswerState::broken,
       AnswerFault::wrong_address},
      {"another slave's frame is not taken before the gap", 0x01, 5, "11 05 00 AC FF 00 4E 8B",
       false, AnswerState::incomplete, AnswerFault::none},
      {"another function's answer", 0x11, 6, "11 05 00 AC FF 00 4E 8B", true, AnswerState::broken,
       AnswerFault::wrong_function},
      {"a byte after a known answer", 0x11, 5, "11 05 00 AC FF 00 4E 8B 00", true,
       AnswerState::broken, AnswerFault::too_long},
      {"three bytes are no frame", 0x11, 3, "11 03 06", true, AnswerState::broken,
       AnswerFault::cut_short},
      {"an unknown function ends with the gap", 0x0A, 0x41, "0A 41 C7 20", false,
       AnswerState::incomplete, AnswerFault::none},
      {"an unknown function at the gap", 0x0A, 0x41, "0A 41 C7 20", true, AnswerState::complete,
       AnswerFault::none},
      {"an unknown function's exception", 0x0A, 0x01, "0A 81 02 B0 53", true, AnswerState::complete,
       AnswerFault::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> received = hex_bytes(c.received);
    const modbus::AnswerCheck check =
        modbus::check_rtu_answer(c.address, c.function, received, c.gap_seen);
    EXPECT_EQ(check.state, c.state);
    EXPECT_EQ(check.fault, c.fault);
    // A complete answer must account for every received byte, not a prefix of them.
    if (check.state == AnswerState::complete) {
      EXPECT_EQ(check.size, received.size());
    }
  }
}

TEST(RtuFrame, RefusesMoreThanAFrameHolds) {
  // One byte over the largest frame is too long whether or not the gap has been seen, so the
  // length limit is judged before address, function or CRC.
  std::vector<uint8_t> noise(modbus::max_rtu_size + 1, 0x55);
  EXPECT_EQ(modbus::check_rtu_answer(0x55, 0x55, noise, false).fault, AnswerFault::too_long);
  EXPECT_EQ(modbus::check_rtu_answer(0x55, 0x55, noise, true).fault, AnswerFault::too_long);
}

}  // namespace
