/*
 * Tests DataPacker, which gathers byte chunks into a shared LineBuffer and passes them to a
 * PacketSender. RecordingSender stands in for the network and keeps each send as a string, pattern
 * builds byte runs that include NUL, and feed cuts input into chunks for on_chunk. The tests check
 * four behaviours: a burst stays gathered until on_silence; a steady stream leaves once more than
 * 1400 bytes are gathered; on_connection_end discards gathered bytes; and bytes already in the
 * buffer when the packer is built go out ahead of new ones.
 */
#include "data_packer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Accepts every byte it is given and returns the full length, so the packer never sees a short or
// failed send.
class RecordingSender final : public PacketSender {
 public:
  std::vector<std::string> sends;
  int send(const LineBuffer& buffer) override {
    // Builds the string from a pointer and a length, so embedded NUL bytes are kept and exactly
    // buffer.len bytes are recorded.
    sends.emplace_back(reinterpret_cast<const char*>(buffer.data.data()), buffer.len);
    return static_cast<int>(buffer.len);
  }
};

// Byte i is (i + offset) mod 256, so pattern(3, 255) gives 255, 0, 1, and any run of 256 or more
// bytes contains NUL.
std::string pattern(std::size_t size, std::size_t offset = 0) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i + offset) % 256);  // NUL bytes included
  }
  return bytes;
}

// The last chunk may be short: 1000 bytes fed 255 at a time arrive as 255, 255, 255, 235.
void feed(DataPacker& packer, const std::string& bytes, std::size_t chunk_size) {
  for (std::size_t at = 0; at < bytes.size(); at += chunk_size) {
    const std::string chunk = bytes.substr(at, chunk_size);
    packer.on_chunk({reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size()});
  }
}

TEST(DataPacker, BurstLeavesAsOneSendAfterSilence) {
  LineBuffer buffer;
  RecordingSender sender;
  DataPacker packer{buffer, sender};
  const std::string burst = pattern(1000);
  feed(packer, burst, 255);
  EXPECT_TRUE(sender.sends.empty());  // nothing leaves while bytes keep coming
  packer.on_silence();
  ASSERT_EQ(sender.sends.size(), 1U);
  EXPECT_EQ(sender.sends[0], burst);
  EXPECT_EQ(buffer.len, 0U);
  packer.on_silence();  // nothing gathered: nothing sent
  EXPECT_EQ(sender.sends.size(), 1U);
}

TEST(DataPacker, SteadyStreamLeavesBeyond1400Bytes) {
  // Sizes 1 and 7 make the 1400-byte threshold fall in the middle of a chunk as well as at its
  // edge.
  for (const std::size_t chunk_size : {255U, 200U, 1U, 7U}) {
    LineBuffer buffer;
    RecordingSender sender;
    DataPacker packer{buffer, sender};
    const std::string stream = pattern(20000, 3);
    feed(packer, stream, chunk_size);
    packer.on_silence();
    std::string joined;
    for (std::size_t i = 0; i < sender.sends.size(); ++i) {
      const std::size_t size = sender.sends[i].size();
      // A send happens only once the gathered length passes 1400, so it can overshoot by at most
      // the one chunk that crossed the threshold.
      EXPECT_LE(size, 1400U + chunk_size) << chunk_size;
      // Every send but the last must have crossed the threshold; the last is the remainder flushed
      // by on_silence and may be smaller.
      if (i + 1 < sender.sends.size()) {
        EXPECT_GT(size, 1400U) << chunk_size;
      }
      joined += sender.sends[i];
    }
    EXPECT_EQ(joined, stream) << chunk_size;  // in order, nothing lost, NUL passes
  }
}

// Data gathered for a connection that has gone must not be read as the start
// of an AT command ("ATE0" from the peer's side, then CR after the close).
TEST(DataPacker, DataOfAGoneConnectionIsDropped) {
  LineBuffer buffer;
  RecordingSender sender;
  DataPacker packer{buffer, sender};
  feed(packer, "ATE0", 4);
  // The return value is the count of dropped bytes. The buffer's length and first byte are
  // cleared, so a later CR cannot complete "ATE0" as a command.
  EXPECT_EQ(packer.on_connection_end(), 4U);
  EXPECT_EQ(buffer.len, 0U);
  EXPECT_EQ(buffer.data[0], 0);
  packer.on_silence();
  EXPECT_TRUE(sender.sends.empty());
  // With nothing gathered, a second end reports zero dropped bytes.
  EXPECT_EQ(packer.on_connection_end(), 0U);
}

TEST(DataPacker, PlusPlusPlusIsData) {
  LineBuffer buffer;
  RecordingSender sender;
  DataPacker packer{buffer, sender};
  feed(packer, "+++", 3);
  packer.on_silence();
  ASSERT_EQ(sender.sends.size(), 1U);
  EXPECT_EQ(sender.sends[0], "+++");
}

TEST(DataPacker, CommandLeftoversAreSentFirst) {
  LineBuffer buffer;
  const std::string leftover = "AT+C";
  // Fills the buffer before the packer exists, as unfinished command text would be left; the
  // packer must send it first.
  std::copy(leftover.begin(), leftover.end(), buffer.data.begin());
  buffer.len = 4;
  RecordingSender sender;
  DataPacker packer{buffer, sender};
  feed(packer, "data", 4);
  packer.on_silence();
  ASSERT_EQ(sender.sends.size(), 1U);
  EXPECT_EQ(sender.sends[0], "AT+Cdata");
}

}  // namespace
