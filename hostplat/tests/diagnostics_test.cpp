/*
 * Captures what packet_dump writes to standard error and compares it with the exact expected text.
 * The text is a header with the label and count, then one line per sixteen bytes. Each line shows
 * the offset, the hex in two groups of eight and a printable column.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orlune.h"

namespace {

std::string dump(const char* label, int count, const unsigned char* bytes) {
  ::testing::internal::CaptureStderr();
  packet_dump(label, count, bytes);
  return ::testing::internal::GetCapturedStderr();
}

TEST(PacketDump, ShowsHexAndTextSixteenBytesALine) {
  std::vector<unsigned char> bytes;
  const std::string text = "AT+CSQ\r\nOK\r\n";
  bytes.assign(text.begin(), text.end());
  for (int i = 0; i < 8; ++i) {
    // 0xf8 to 0xff are not printable, so like CR and LF they show as dots in the text column.
    bytes.push_back(static_cast<unsigned char>(0xf8 + i));
  }
  EXPECT_EQ(dump("UART", static_cast<int>(bytes.size()), bytes.data()),
            "UART: 20 bytes\n"
            "0000  41 54 2b 43 53 51 0d 0a  4f 4b 0d 0a f8 f9 fa fb  |AT+CSQ..OK......|\n"
            "0010  fc fd fe ff                                       |....|\n");
}

TEST(PacketDump, AcceptsNothingToShow) {
  const unsigned char byte = 'x';
  EXPECT_EQ(dump("pth_tcpip_tcp_run", 0, &byte), "pth_tcpip_tcp_run: 0 bytes\n");
  EXPECT_EQ(dump("pth_tcpip_tcp_run", -1, &byte), "pth_tcpip_tcp_run: -1 bytes\n");
  // A null label prints as empty text. With a null byte pointer, only the header is written.
  EXPECT_EQ(dump(nullptr, 3, nullptr), ": 3 bytes\n");
}

TEST(PacketDump, LargeReceiveIsDumpedWhole) {
  std::vector<unsigned char> bytes(4096, 'z');
  const std::string out = dump("READ UART", 4096, bytes.data());
  // 4096 bytes at sixteen per line make 256 lines, plus the header: 257 newlines. The last line
  // starts at 4080, which is 0ff0.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1 + 4096 / 16);
  EXPECT_NE(out.find("\n0ff0  7a 7a"), std::string::npos);
}

}  // namespace
