/*
 * Tests the device file helpers against a fresh device root from DeviceRootTest. Each test writes
 * the device files through that fixture. It then checks the returned lengths, that nothing is
 * written past the caller's buffer, the descriptor flags and the file contents. A file of the same
 * name on the host machine must not count.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>

#include "device_root.h"
#include "orlune.h"

namespace {

class DeviceFiles : public DeviceRootTest {};

TEST_F(DeviceFiles, FileToStringFillsAtMostSizeLessOne) {
  struct Case {
    const char* content;
    int size;
    const char* expected;
  };
  // Size 8 on ten characters keeps seven plus the NUL. Size 1 has room only for the NUL, so the
  // result is empty with length 0.
  const Case cases[] = {
      {"1.0.0\n", 128, "1.0.0\n"},
      {"", 128, ""},
      {"0123456789", 8, "0123456"},
      {"0123456789", 1, ""},
  };
  for (const auto& c : cases) {
    write("/etc/version.conf", c.content);
    std::array<char, 160> buf{};
    // Only the first size bytes are zeroed. The '#' right after them is checked below, so any
    // write past the buffer shows.
    buf.fill('#');
    std::memset(buf.data(), 0, static_cast<std::size_t>(c.size));
    EXPECT_EQ(file2str("/etc/version.conf", buf.data(), c.size),
              static_cast<int>(std::strlen(c.expected)))
        << c.content << " in " << c.size;
    EXPECT_STREQ(buf.data(), c.expected);
    EXPECT_EQ(buf[static_cast<std::size_t>(c.size)], '#') << "wrote past the buffer";
  }
}

TEST_F(DeviceFiles, FileToStringFailsWithoutTheFile) {
  std::array<char, 128> buf{};
  EXPECT_LE(file2str("/etc/version.conf", buf.data(), static_cast<int>(buf.size())), 0);
  write("/etc/version.conf", "1.0.0\n");
  // A zero size fails even though the file exists, and so does a null path. Each must return 0 or
  // less.
  EXPECT_LE(file2str("/etc/version.conf", buf.data(), 0), 0);
  EXPECT_LE(file2str(nullptr, buf.data(), 128), 0);
}

TEST_F(DeviceFiles, ExistenceIsCheckedUnderTheRoot) {
  EXPECT_NE(check_file_exist("/var/volatile/wwan.info"), 0);
  write("/var/volatile/wwan.info", "\"wwan\" \"wwan0\"\n");
  EXPECT_EQ(check_file_exist("/var/volatile/wwan.info"), 0);
  // The machine's own /etc/passwd is not the device's.
  EXPECT_NE(check_file_exist("/etc/passwd"), 0);
}

TEST_F(DeviceFiles, DescriptorIsOpenOnTheDeviceFile) {
  // Four raw bytes with a leading NUL, built with an explicit length so the string does not stop
  // at that NUL.
  write("/var/tmp/olps0", std::string("\x00\x11\x03\x01", 4));
  const int fd = getfile_descript("/var/tmp/olps0", O_RDONLY);
  ASSERT_GT(fd, 0);
  std::array<char, 8> record{};
  EXPECT_EQ(::pread(fd, record.data(), record.size(), 0), 4);
  EXPECT_EQ(record[1], 0x11);
  // The returned descriptor must have close-on-exec set.
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  ::close(fd);
  EXPECT_LT(getfile_descript("/var/tmp/absent", O_RDONLY), 0);
}

TEST_F(DeviceFiles, BinaryFileIsReplacedByTheBytes) {
  write("/var/sergate_socket.dbg", "older and longer content");
  const unsigned char bytes[] = {0x00, 0xff, 0x0d, 0x0a, 'A'};
  EXPECT_EQ(makebinfile("/var/sergate_socket.dbg", bytes, sizeof bytes), 0);
  // The five bytes must replace the longer old content completely, not just overwrite its start.
  EXPECT_EQ(read("/var/sergate_socket.dbg"), std::string("\x00\xff\r\nA", 5));
  // A zero count leaves an empty file. A negative count, or a folder that does not exist, must
  // fail.
  EXPECT_EQ(makebinfile("/var/sergate_socket.dbg", bytes, 0), 0);
  EXPECT_EQ(read("/var/sergate_socket.dbg"), "");
  EXPECT_NE(makebinfile("/var/sergate_socket.dbg", bytes, -1), 0);
  EXPECT_NE(makebinfile("/no/such/folder/dump", bytes, 1), 0);
}

}  // namespace
