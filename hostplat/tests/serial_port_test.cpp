// openport on a pseudo-terminal: the slave end stands for the serial port.
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "orlune.h"

namespace {

// A pseudo-terminal pair; the test keeps the master side.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) {
      std::array<char, 128> name{};
      if (::ptsname_r(master_, name.data(), name.size()) == 0) {
        slave_path_ = name.data();
      }
    }
  }
  ~PseudoTerminal() {
    if (master_ >= 0) {
      ::close(master_);
    }
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
  [[nodiscard]] int master() const { return master_; }
  [[nodiscard]] const char* slave_path() const { return slave_path_.c_str(); }
  [[nodiscard]] bool ok() const { return !slave_path_.empty(); }

 private:
  int master_ = -1;
  std::string slave_path_;
};

// The port's descriptor, closed at the end of the test.
class Port {
 public:
  explicit Port(int fd) : fd_(fd) {}
  ~Port() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;
  [[nodiscard]] int fd() const { return fd_; }

 private:
  int fd_;
};

// A pseudo-terminal keeps the speed, the stop bits and the raw flags but always
// reports 8 data bits without parity (the kernel's pty driver forces them), so
// data bits and parity are checked on the settings themselves in
// serial_line_test.cpp.
void expect_raw(const termios& tio) {
  EXPECT_NE(tio.c_cflag & CREAD, 0U);
  EXPECT_NE(tio.c_cflag & CLOCAL, 0U);
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0U);
  EXPECT_EQ(tio.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | IXON | IXOFF), 0U);
  EXPECT_EQ(tio.c_oflag & OPOST, 0U);
  EXPECT_EQ(tio.c_cc[VMIN], 0);
  EXPECT_EQ(tio.c_cc[VTIME], 0);
}

TEST(OpenPort, ConfiguresThePortRaw) {
  struct Case {
    const char* name;
    int speed;
    uint8_t data, stop, parity;
    bool two_stop;
  };
  const Case cases[] = {
      {"115200 8N1", B115200, 8, 1, 0, false},
      {"9600 7E2", B9600, 7, 2, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PseudoTerminal pty;
    ASSERT_TRUE(pty.ok());
    const Port port{openport(pty.slave_path(), c.speed, 0, c.data, c.stop, c.parity)};
    ASSERT_GE(port.fd(), 0) << "errno " << errno;

    termios tio{};
    ASSERT_EQ(::tcgetattr(port.fd(), &tio), 0);
    EXPECT_EQ(::cfgetispeed(&tio), static_cast<speed_t>(c.speed));
    EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(c.speed));
    EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.two_stop);
    EXPECT_EQ(tio.c_cflag & CRTSCTS, 0U);
    expect_raw(tio);
    // Writes must block while the line is busy instead of failing.
    EXPECT_EQ(::fcntl(port.fd(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(port.fd(), F_GETFD) & FD_CLOEXEC, 0);
  }
}

TEST(OpenPort, SetsFlowControl) {
  const PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  const Port rts_cts{openport(pty.slave_path(), B38400, 1, 8, 1, 0)};
  ASSERT_GE(rts_cts.fd(), 0);
  termios tio{};
  ASSERT_EQ(::tcgetattr(rts_cts.fd(), &tio), 0);
  EXPECT_NE(tio.c_cflag & CRTSCTS, 0U);

  const Port xon_xoff{openport(pty.slave_path(), B38400, 2, 8, 1, 0)};
  ASSERT_GE(xon_xoff.fd(), 0);
  ASSERT_EQ(::tcgetattr(xon_xoff.fd(), &tio), 0);
  EXPECT_EQ(tio.c_cflag & CRTSCTS, 0U);
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF));
}

TEST(OpenPort, ReadReturnsAtOnceAndBytesPassUnchanged) {
  const PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  const Port port{openport(pty.slave_path(), B115200, 0, 8, 1, 0)};
  ASSERT_GE(port.fd(), 0);

  // Nothing waits: the read comes back with 0 instead of blocking (a fault
  // here hangs; ctest's timeout bounds it).
  std::array<char, 16> buf{};
  EXPECT_EQ(::read(port.fd(), buf.data(), buf.size()), 0);

  // Raw both ways: CR, LF, ^C and 0xff arrive as sent.
  const std::string sent = "AT\r\n\x03\xff";
  ASSERT_EQ(::write(pty.master(), sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
  std::string got;
  // Within a bound a busy machine does not outlast (the bytes are there at once).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (got.size() < sent.size() && std::chrono::steady_clock::now() < deadline) {
    const ssize_t n = ::read(port.fd(), buf.data(), buf.size());
    if (n > 0) {
      got.append(buf.data(), static_cast<std::size_t>(n));
    } else {
      ::usleep(1000);
    }
  }
  EXPECT_EQ(got, sent);

  const std::string reply = "OK\r\n";
  ASSERT_EQ(::write(port.fd(), reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
  std::array<char, 16> echo{};
  ASSERT_EQ(::read(pty.master(), echo.data(), echo.size()), static_cast<ssize_t>(reply.size()));
  EXPECT_EQ(std::string(echo.data(), reply.size()), reply);
}

TEST(OpenPort, FailsOnWhatIsNoUsablePort) {
  EXPECT_LT(openport("/nonexistent/ttyS9", B115200, 0, 8, 1, 0), 0);
  EXPECT_LT(openport("/dev/null", B115200, 0, 8, 1, 0), 0);  // not a terminal
  const PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  EXPECT_LT(openport(pty.slave_path(), 0, 0, 8, 1, 0), 0);      // no speed
  EXPECT_LT(openport(pty.slave_path(), 12345, 0, 8, 1, 0), 0);  // no such speed code
  EXPECT_LT(openport(nullptr, B115200, 0, 8, 1, 0), 0);
}

TEST(GetBaudRate, MapsTheUsageTextRates) {
  struct Case {
    const char* text;
    int code;
  };
  const Case cases[] = {
      {"1200", B1200},     {"2400", B2400},   {"4800", B4800},   {"9600", B9600},
      {"19200", B19200},   {"38400", B38400}, {"57600", B57600}, {"115200", B115200},
      {"230400", B230400}, {"300", 0},        {"460800", 0},     {"", 0},
      {"9600 ", 0},        {" 9600", 0},      {"09600", 0},      {"115200x", 0},
      {"fast", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(getbaudrate(c.text), c.code) << '"' << c.text << '"';
  }
  EXPECT_EQ(getbaudrate(nullptr), 0);
}

}  // namespace
