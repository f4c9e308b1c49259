/*
 * Checks hostplat::set_serial_line on termios records alone, with no device involved. Each case
 * starts from cooked settings that carry every flag that must be cleared. It then compares speed,
 * character size, stop bits, parity, flow control, the raw-mode flags and VMIN/VTIME with the
 * request.
 */
#include "serial_line.h"

#include <gtest/gtest.h>

namespace {

TEST(SerialLine, SettingsFollowTheRequest) {
  struct Case {
    const char* name;
    int speed;
    uint8_t flow, data, stop, parity;
    tcflag_t size;
    bool two_stop, parity_on, odd, rts_cts, xon_xoff;
  };
  // As the cases use them, flow 0 is none, 1 is RTS/CTS and 2 is XON/XOFF. Parity 0 is none, 1 is
  // even ("7E2") and 2 is odd ("5O1").
  const Case cases[] = {
      {"115200 8N1", B115200, 0, 8, 1, 0, CS8, false, false, false, false, false},
      {"9600 7E2", B9600, 0, 7, 2, 1, CS7, true, true, false, false, false},
      {"1200 5O1", B1200, 0, 5, 1, 2, CS5, false, true, true, false, false},
      {"38400 6N1 RTS/CTS", B38400, 1, 6, 1, 0, CS6, false, false, false, true, false},
      {"230400 8N1 XON/XOFF", B230400, 2, 8, 1, 0, CS8, false, false, false, false, true},
      // Unchecked settings records: these run as 8N1 without flow control.
      {"out of range", B57600, 9, 9, 0, 7, CS8, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Start from a cooked line with everything set that must go.
    termios tio{};
    tio.c_iflag = ICRNL | IXON | IXANY | ISTRIP | BRKINT | IGNCR | INLCR;
    tio.c_oflag = OPOST | ONLCR;
    tio.c_lflag = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
    tio.c_cflag = CS8 | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 5;
    ASSERT_TRUE(hostplat::set_serial_line(tio, c.speed, c.flow, c.data, c.stop, c.parity));

    EXPECT_EQ(::cfgetispeed(&tio), static_cast<speed_t>(c.speed));
    EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(c.speed));
    EXPECT_EQ(tio.c_cflag & CSIZE, c.size);
    EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.two_stop);
    EXPECT_EQ((tio.c_cflag & PARENB) != 0, c.parity_on);
    // INPCK must follow PARENB, so input parity checking is on exactly when parity is.
    EXPECT_EQ((tio.c_iflag & INPCK) != 0, c.parity_on);
    EXPECT_EQ((tio.c_cflag & PARODD) != 0, c.odd);
    EXPECT_EQ((tio.c_cflag & CRTSCTS) != 0, c.rts_cts);
    EXPECT_EQ((tio.c_iflag & IXON) != 0, c.xon_xoff);
    EXPECT_EQ((tio.c_iflag & IXOFF) != 0, c.xon_xoff);
    // None of the cooked input translations set at the start may survive.
    EXPECT_EQ(tio.c_iflag & (IXANY | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT), 0U);
    EXPECT_EQ(tio.c_oflag & OPOST, 0U);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0U);
    EXPECT_NE(tio.c_cflag & CREAD, 0U);
    EXPECT_NE(tio.c_cflag & CLOCAL, 0U);
    // With VMIN and VTIME both zero, a read returns at once with whatever is waiting, even
    // nothing.
    EXPECT_EQ(tio.c_cc[VMIN], 0);
    EXPECT_EQ(tio.c_cc[VTIME], 0);
  }
}

TEST(SerialLine, RefusesWhatIsNoSpeedCode) {
  // Speeds are B-codes, not rates. The plain number 115200 is no code, and neither is zero, a
  // negative value or an arbitrary number.
  for (const int speed : {0, -1, 16, 0x1010, 12345, 115200}) {
    termios tio{};
    EXPECT_FALSE(hostplat::set_serial_line(tio, speed, 0, 8, 1, 0)) << speed;
  }
}

}  // namespace
