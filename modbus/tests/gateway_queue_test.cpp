#include "gateway_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame_test_support.h"
#include "master_input.h"

namespace {

using modbus::GatewayAction;
using modbus::GatewayQueue;
using Bytes = std::vector<uint8_t>;

// What the I/O would do, copied out of the queue's buffers.
struct Done {
  GatewayAction::Kind kind;
  std::size_t master;
  Bytes bytes;
  friend bool operator==(const Done&, const Done&) = default;
};

Done to_line(const char* hex) { return {GatewayAction::Kind::write_line, 0, hex_bytes(hex)}; }
Done to_master(std::size_t master, const char* hex) {
  return {GatewayAction::Kind::answer, master, hex_bytes(hex)};
}

// A queue at 115200 baud (87 us a character, 2 ms frame gap), 1 s response
// timeout, 100 ms turnaround, driven as the gateway's I/O drives it.
class Gateway : public ::testing::Test {
 protected:
  explicit Gateway(modbus::QueueConfig config = {1000, 100, 0, 2, 87}) : queue_(config) {
    for (std::size_t slot = 0; slot < 3; ++slot) {
      queue_.master_joined(slot);
    }
  }

  // A request from a master; what it was answered at once, if anything.
  Bytes ask(std::size_t slot, const char* adu_hex) {
    const Bytes adu = hex_bytes(adu_hex);
    const modbus::MbapCheck check = modbus::check_mbap_request(adu);
    EXPECT_EQ(check.state, modbus::MbapState::complete) << adu_hex;
    const std::span<const uint8_t> answer = queue_.request(slot, adu, check.header);
    return {answer.begin(), answer.end()};
  }

  // Everything to do at `now`, as next() hands it out.
  std::vector<Done> run(int64_t now) {
    std::vector<Done> done;
    for (int i = 0; i < 10; ++i) {
      const GatewayAction action = queue_.next(now);
      if (action.kind == GatewayAction::Kind::none) {
        return done;
      }
      // A line write names its request's master; the tests compare frames.
      const std::size_t master =
          action.kind == GatewayAction::Kind::answer ? action.master : std::size_t{0};
      done.push_back({action.kind, master, {action.bytes.begin(), action.bytes.end()}});
    }
    ADD_FAILURE() << "next() never said there was nothing to do";
    return done;
  }

  void line(int64_t now, const char* hex) { queue_.line_bytes(hex_bytes(hex), now); }

  GatewayQueue queue_;
};

// Slave 0x11 asked for 3 holding registers from 107, and its answer.
constexpr const char* read_request = "00 01 00 00 00 06 11 03 00 6B 00 03";
constexpr const char* read_frame = "11 03 00 6B 00 03 76 87";
constexpr const char* read_answer_frame = "11 03 06 02 2B 00 00 00 64 C8 BA";
constexpr const char* read_answer = "00 01 00 00 00 09 11 03 06 02 2B 00 00 00 64";

TEST_F(Gateway, AnswersEachMasterItsOwnTransactionOneRequestAtATime) {
  EXPECT_TRUE(ask(0, read_request).empty());
  EXPECT_TRUE(ask(1, "00 07 00 00 00 06 11 05 00 AC FF 00").empty());
  EXPECT_EQ(run(0), std::vector<Done>{to_line(read_frame)});
  // The second master's request waits while the first is on the line.
  EXPECT_TRUE(run(500).empty());
  line(510, "11 03 06 02 2B");
  EXPECT_TRUE(run(511).empty());
  line(512, "00 00 00 64 C8 BA");
  // Complete on its byte count: answered at once, the next after the gap.
  EXPECT_EQ(run(512), std::vector<Done>{to_master(0, read_answer)});
  EXPECT_EQ(queue_.deadline(), 514);
  EXPECT_TRUE(run(513).empty());
  EXPECT_EQ(run(514), std::vector<Done>{to_line("11 05 00 AC FF 00 4E 8B")});
  line(520, "11 05 00 AC FF 00 4E 8B");
  EXPECT_EQ(run(520), std::vector<Done>{to_master(1, "00 07 00 00 00 06 11 05 00 AC FF 00")});
  EXPECT_EQ(queue_.deadline(), modbus::no_deadline);

  EXPECT_EQ(queue_.master_counts(0), (modbus::MasterCounts{1, 1, 0, 0, 0}));
  EXPECT_EQ(queue_.master_counts(1), (modbus::MasterCounts{1, 1, 0, 0, 0}));
  EXPECT_EQ(queue_.line_counts().sent, 2u);
  EXPECT_EQ(queue_.line_counts().answers, 2u);
}

TEST_F(Gateway, NoAnswerInTimeIsException0B) {
  ask(2, read_request);
  run(0);
  // 8 bytes take 1 ms on the wire; the timeout counts from their end.
  EXPECT_EQ(queue_.deadline(), 1001);
  EXPECT_TRUE(run(1000).empty());
  EXPECT_EQ(run(1001), std::vector<Done>{to_master(2, "00 01 00 00 00 03 11 83 0B")});
  // An answer after that is nobody's.
  line(1100, read_answer_frame);
  EXPECT_TRUE(run(1200).empty());
  EXPECT_EQ(queue_.master_counts(2).timeouts, 1u);
  EXPECT_EQ(queue_.line_counts().timeouts, 1u);
  EXPECT_EQ(queue_.line_counts().stray_bytes, 11u);
}

TEST_F(Gateway, BrokenAnswersAreCountedAndNeverPassedOn) {
  struct Case {
    const char* what;
    const char* frame;
    uint32_t modbus::LineCounts::*count;
  };
  const Case cases[] = {
      {"bad CRC", "11 03 06 02 2B 00 00 00 64 C8 BB", &modbus::LineCounts::bad_crc},
      {"another slave", "12 03 06 02 2B 00 00 00 64 DC 4A", &modbus::LineCounts::wrong_address},
      {"cut short", "11 03 06 02 2B 00 00", &modbus::LineCounts::bad_length},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GatewayQueue queue({1000, 100, 0, 2, 87});
    queue.master_joined(0);
    const Bytes adu = hex_bytes(read_request);
    queue.request(0, adu, modbus::check_mbap_request(adu).header);
    EXPECT_EQ(queue.next(0).kind, GatewayAction::Kind::write_line);
    queue.line_bytes(hex_bytes(c.frame), 20);
    EXPECT_EQ(queue.next(21).kind, GatewayAction::Kind::none);
    EXPECT_EQ(queue.deadline(), 22);  // the gap ends the frame
    EXPECT_EQ(queue.next(22).kind, GatewayAction::Kind::none);
    EXPECT_EQ(queue.line_counts().*c.count, 1u);
    EXPECT_EQ(queue.master_counts(0).bad_frames, 1u);
    // The request waits on and times out as if nothing had come.
    const GatewayAction timeout = queue.next(1001);
    EXPECT_EQ(Bytes(timeout.bytes.begin(), timeout.bytes.end()),
              hex_bytes("00 01 00 00 00 03 11 83 0B"));
    EXPECT_EQ(queue.line_counts().answers, 0u);
  }
}

class GatewayWithRetry : public Gateway {
 protected:
  GatewayWithRetry() : Gateway({1000, 100, 1, 2, 87}) {}
};

TEST_F(GatewayWithRetry, ResendsOnceAfterABrokenAnswerOrNone) {
  ask(0, read_request);
  run(0);
  line(20, "11 03 06 02 2B 00 00 00 64 C8 BB");
  // Out again once the line has been silent for the gap.
  EXPECT_EQ(run(22), std::vector<Done>{to_line(read_frame)});
  line(40, read_answer_frame);
  EXPECT_EQ(run(40), std::vector<Done>{to_master(0, read_answer)});

  // No answer at all: resent at the timeout, then 0x0B at the second.
  ask(0, read_request);
  EXPECT_EQ(run(100), std::vector<Done>{to_line(read_frame)});
  EXPECT_EQ(run(1101), std::vector<Done>{to_line(read_frame)});
  EXPECT_EQ(run(2102), std::vector<Done>{to_master(0, "00 01 00 00 00 03 11 83 0B")});
  EXPECT_EQ(queue_.line_counts().resends, 2u);
  EXPECT_EQ(queue_.line_counts().sent, 4u);
}

TEST_F(Gateway, RefusesWith0AWhenFullOrTheLineIsGone) {
  // A master's share of the queue is four; the line holds one of them.
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(ask(0, read_request).empty());
  }
  run(0);
  EXPECT_TRUE(ask(0, read_request).empty());
  EXPECT_EQ(ask(0, "00 09 00 00 00 06 11 03 00 6B 00 03"), hex_bytes("00 09 00 00 00 03 11 83 0A"));
  // Another master still gets in.
  EXPECT_TRUE(ask(1, "00 05 00 00 00 06 11 03 00 6B 00 03").empty());

  // The port went: what waits is refused in turn, and so are new requests.
  queue_.set_line_usable(false);
  EXPECT_EQ(ask(1, "00 06 00 00 00 06 11 03 00 6B 00 03"), hex_bytes("00 06 00 00 00 03 11 83 0A"));
  line(10, read_answer_frame);
  const std::vector<Done> done = run(12);
  ASSERT_EQ(done.size(), 6u);
  EXPECT_EQ(done[0], to_master(0, read_answer));
  for (std::size_t i = 1; i < 5; ++i) {
    EXPECT_EQ(done[i].bytes.back(), 0x0A);
  }
  EXPECT_EQ(done[5].master, 1u);
  EXPECT_EQ(queue_.master_counts(0).refused, 5u);

  // A frame the port would not take is refused too.
  queue_.set_line_usable(true);
  ask(2, read_request);
  run(20);
  queue_.write_failed();
  EXPECT_EQ(run(20), std::vector<Done>{to_master(2, "00 01 00 00 00 03 11 83 0A")});
}

TEST_F(Gateway, BroadcastGetsNoAnswerAndTheTurnaround) {
  ask(0, "00 02 00 00 00 06 00 06 00 01 00 03");
  ask(1, read_request);
  const std::vector<Done> done = run(0);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].kind, GatewayAction::Kind::write_line);
  EXPECT_EQ(done[0].bytes[0], 0x00);
  // 8 bytes on the wire (1 ms), then 100 ms for every slave to act on it.
  EXPECT_EQ(queue_.deadline(), 101);
  EXPECT_TRUE(run(100).empty());
  EXPECT_EQ(run(101), std::vector<Done>{to_line(read_frame)});
  EXPECT_EQ(queue_.line_counts().broadcasts, 1u);
  EXPECT_EQ(queue_.master_counts(0).answers + queue_.master_counts(0).timeouts, 0u);
}

TEST_F(Gateway, AnswerOfAMasterThatLeftIsReadAndDiscarded) {
  ask(0, read_request);
  ask(0, "00 02 00 00 00 06 11 03 00 6B 00 03");
  ask(1, "00 03 00 00 00 06 11 05 00 AC FF 00");
  run(0);
  queue_.master_left(0);
  // A newcomer on the same slot must not get the old master's answer.
  queue_.master_joined(0);
  line(10, read_answer_frame);
  // The old master's second request is dropped; the next master's goes out.
  EXPECT_EQ(run(10), std::vector<Done>{});
  EXPECT_EQ(run(12), std::vector<Done>{to_line("11 05 00 AC FF 00 4E 8B")});
  EXPECT_EQ(queue_.line_counts().discarded, 1u);
  EXPECT_EQ(queue_.master_counts(0), modbus::MasterCounts{});
}

TEST_F(Gateway, IdleNeedsNoWakeUp) {
  EXPECT_EQ(queue_.deadline(), modbus::no_deadline);
  line(5, "FF 00");
  EXPECT_TRUE(run(5).empty());
  EXPECT_EQ(queue_.deadline(), modbus::no_deadline);
  EXPECT_EQ(queue_.line_counts().stray_bytes, 2u);
}

TEST(MasterInput, GathersWholeRequestsAndStopsAtABrokenHeader) {
  modbus::MasterInput input;
  const auto feed = [&input](const char* hex) {
    const Bytes bytes = hex_bytes(hex);
    std::copy(bytes.begin(), bytes.end(), input.space().begin());
    input.received(bytes.size());
  };
  feed("00 01 00 00 00 06 11 03 00");
  EXPECT_EQ(input.take().state, modbus::MbapState::need_more);
  // The rest of it, a whole second request and the head of a broken one.
  feed("6B 00 03 00 02 00 00 00 06 11 05 00 AC FF 00 00 03 00 07");
  modbus::MbapCheck check = input.take();
  ASSERT_EQ(check.state, modbus::MbapState::complete);
  EXPECT_EQ(Bytes(input.request().begin(), input.request().end()), hex_bytes(read_request));
  check = input.take();
  ASSERT_EQ(check.state, modbus::MbapState::complete);
  EXPECT_EQ(check.header.transaction, 2);
  EXPECT_EQ(input.take().state, modbus::MbapState::need_more);
  feed("00 06 11");
  EXPECT_EQ(input.take().fault, modbus::MbapFault::protocol);
}

}  // namespace
