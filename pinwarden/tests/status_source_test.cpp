/*
 * Checks read_status_record and signal_status_of against a real file rewritten in place, a pipe
 * and a bad descriptor. Each case shows how many bytes a read delivers and which buffer bytes it
 * leaves as they were.
 */
#include "status_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace pinwarden {
namespace {

// A status record file in a fresh temporary folder, rewritten in place the way
// the modem daemon keeps it.
class StatusFile : public ::testing::Test {
 protected:
  // mkdtemp rewrites the XXXXXX in the pattern's own storage, so the string holds the real folder
  // name afterwards.
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "olps0-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    path_ = folder_ + "/olps0";
  }
  // The file goes first, because rmdir only removes an empty folder.
  void TearDown() override {
    std::remove(path_.c_str());
    ::rmdir(folder_.c_str());
  }

  // O_CREAT without O_TRUNC keeps the same file, so an already open descriptor sees the new bytes.
  // ftruncate then cuts off any older tail: writing 3 bytes leaves a 3-byte file.
  void rewrite_in_place(const std::vector<uint8_t>& bytes) const {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(bytes.size())), 0);
    ::close(fd);
  }

  // A 500-byte record with the three used bytes at offsets 1 to 3. The 0x5a at 499 shows a read
  // reached the last byte.
  static std::vector<uint8_t> record(uint8_t csq, uint8_t sim, uint8_t reg) {
    std::vector<uint8_t> bytes(status_record_size, 0);
    bytes[1] = csq;
    bytes[2] = sim;
    bytes[3] = reg;
    bytes[499] = 0x5a;
    return bytes;
  }

  std::string folder_;
  std::string path_;
};

// The second read goes through the same descriptor after a rewrite, and still returns the record
// from offset 0.
TEST_F(StatusFile, EveryReadDeliversTheCurrentRecordFromItsStart) {
  rewrite_in_place(record(17, 3, 1));
  const int fd = ::open(path_.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  StatusRecord buffer{};
  ASSERT_EQ(read_status_record(fd, buffer), 500);
  EXPECT_EQ(signal_status_of(buffer).signal_quality, 17);

  rewrite_in_place(record(25, 1, 5));
  ASSERT_EQ(read_status_record(fd, buffer), 500);
  const SignalStatus status = signal_status_of(buffer);
  EXPECT_EQ(status.signal_quality, 25);
  EXPECT_EQ(status.sim_state, 1);
  EXPECT_EQ(status.registration, 5);
  EXPECT_EQ(buffer[499], 0x5a);
  // The descriptor is never moved.
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);
  ::close(fd);
}

// The file is 3 bytes long, so only buffer[0..2] change and the 0xaa fill stays from offset 3 on.
TEST_F(StatusFile, ShortReadReplacesOnlyWhatItDelivers) {
  rewrite_in_place({0, 9, 3});
  const int fd = ::open(path_.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  StatusRecord buffer{};
  buffer.fill(0xaa);
  ASSERT_EQ(read_status_record(fd, buffer), 3);
  EXPECT_EQ(buffer[1], 9);
  EXPECT_EQ(buffer[2], 3);
  EXPECT_EQ(buffer[3], 0xaa);
  EXPECT_EQ(buffer[499], 0xaa);
  ::close(fd);
}

// pread on a pipe fails with ESPIPE, so the plain read fallback delivers the 4 bytes written.
TEST(StatusSource, PipeThatCannotSeekIsReadPlainly) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const uint8_t snapshot[4] = {0, 12, 3, 5};
  ASSERT_EQ(::write(ends[1], snapshot, sizeof snapshot), 4);
  StatusRecord buffer{};
  ASSERT_EQ(read_status_record(ends[0], buffer), 4);
  EXPECT_EQ(signal_status_of(buffer).signal_quality, 12);
  EXPECT_EQ(signal_status_of(buffer).registration, 5);
  ::close(ends[0]);
  ::close(ends[1]);
}

// Descriptor -1 fails both pread and read with EBADF, and the buffer keeps its earlier value.
TEST(StatusSource, FailedReadReportsMinusOneAndKeepsTheBuffer) {
  StatusRecord buffer{};
  buffer[1] = 20;
  errno = 0;
  EXPECT_EQ(read_status_record(-1, buffer), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(buffer[1], 20);
}

}  // namespace
}  // namespace pinwarden
