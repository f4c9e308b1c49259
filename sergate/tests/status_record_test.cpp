/*
 * Tests read_status_snapshot and the accessors of StatusRecord, a 500-byte record that another
 * process rewrites in place. The StatusFile fixture gives each test a private temporary file. Its
 * rewrite writes a record at offset 0, so every read must start from the file's beginning, not
 * where the previous read stopped. record_with sets byte 1, which signal_quality() returns, and
 * the two texts at their offsets.
 */
#include "status_record.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

StatusRecord record_with(uint8_t quality, const std::string& name, const std::string& firmware) {
  StatusRecord r;
  r.bytes[1] = quality;
  std::memcpy(r.bytes.data() + StatusRecord::operator_offset, name.data(), name.size());
  std::memcpy(r.bytes.data() + StatusRecord::firmware_offset, firmware.data(), firmware.size());
  return r;
}

// A plain file the test rewrites in place, as the modem daemon does.
class StatusFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps parallel runs from sharing a file.
    path_ = ::testing::TempDir() + "olps0_" + std::to_string(::getpid());
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GT(fd_, 0);
  }
  void TearDown() override {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  // pwrite at offset 0 leaves the descriptor's offset alone; a length below the record size writes
  // only the record's first bytes.
  void rewrite(const StatusRecord& r, std::size_t length = StatusRecord::size) const {
    ASSERT_EQ(::pwrite(fd_, r.bytes.data(), length, 0), static_cast<ssize_t>(length));
  }
  std::string path_;
  int fd_ = -1;
};

TEST_F(StatusFile, EveryReadSeesTheCurrentSnapshotFromTheStart) {
  const int reader = ::open(path_.c_str(), O_RDONLY);
  ASSERT_GT(reader, 0);
  StatusRecord seen;
  rewrite(record_with(17, "Simnet", "M0.1"));
  EXPECT_EQ(read_status_snapshot(reader, seen), 500);
  EXPECT_EQ(seen.signal_quality(), 17);
  rewrite(record_with(25, "Other", "M0.2"));
  // After the first read the reader's offset would stand at 500, yet this read returns the
  // rewritten record, so each read starts at offset 0.
  EXPECT_EQ(read_status_snapshot(reader, seen), 500);
  EXPECT_EQ(seen.signal_quality(), 25);
  EXPECT_EQ(seen.operator_name(), "Other");
  EXPECT_EQ(seen.firmware(), "M0.2");
  ::close(reader);
}

TEST_F(StatusFile, ShortOrFailedReadKeepsTheRest) {
  StatusRecord seen = record_with(9, "Keep", "FW");
  ASSERT_EQ(::ftruncate(fd_, 0), 0);
  rewrite(record_with(30, "", ""), 3);  // only offsets 0..2
  // The file holds only 3 bytes, so only those bytes of seen change: the quality is new and the
  // operator name is kept.
  EXPECT_EQ(read_status_snapshot(fd_, seen), 3);
  EXPECT_EQ(seen.signal_quality(), 30);
  EXPECT_EQ(seen.operator_name(), "Keep");
  // A failed read returns -1 and leaves seen as it was.
  EXPECT_EQ(read_status_snapshot(-1, seen), -1);
  EXPECT_EQ(seen.signal_quality(), 30);
}

TEST(StatusRecord, ReadsFromAPipeLikeProvider) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const StatusRecord sent = record_with(11, "Pipe", "P1");
  ASSERT_EQ(::write(pipe_fds[1], sent.bytes.data(), sent.bytes.size()), 500);
  StatusRecord seen;
  EXPECT_EQ(read_status_snapshot(pipe_fds[0], seen), 500);
  EXPECT_EQ(seen.signal_quality(), 11);
  EXPECT_EQ(seen.operator_name(), "Pipe");
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

TEST(StatusRecord, TextsEndAtNulOrAtTheEndOfTheirSpace) {
  StatusRecord r;
  std::memset(r.bytes.data() + StatusRecord::operator_offset, 'o', StatusRecord::operator_size);
  std::memset(r.bytes.data() + StatusRecord::firmware_offset, 'f',
              StatusRecord::size - StatusRecord::firmware_offset);
  // Without a NUL the texts run to the end of their space: 232 operator characters, and 262
  // firmware characters up to the record's end.
  EXPECT_EQ(r.operator_name(), std::string(232, 'o'));
  EXPECT_EQ(r.firmware(), std::string(262, 'f'));
  const StatusRecord zero;
  EXPECT_EQ(zero.operator_name(), "");
  EXPECT_EQ(zero.sim_state(), 0);
  EXPECT_EQ(zero.technology(), 0);
}

}  // namespace
