// Both directions of the bridge complete short transfers instead of dropping
// what did not fit; UDP stays one datagram per send.
#include "net_link.h"
#include "port_write.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>

#include "data_socket.h"
#include "net_test_support.h"
#include "peer_addresses.h"

namespace {

// Byte i is seed + 7*i cut to eight bits; for seed 3 that is 3, 10, 17, and so on, wrapping past
// 255. Each case gets a payload it can recognise.
LineBuffer pattern(uint32_t len, uint8_t seed) {
  LineBuffer buffer;
  buffer.len = len;
  for (uint32_t i = 0; i < len; ++i) {
    buffer.data[i] = static_cast<uint8_t>(seed + i * 7);
  }
  return buffer;
}

// Reads `total` bytes slowly, starting after a pause, so the writer meets a
// full buffer first.
std::future<std::string> slow_reader(int fd, size_t total) {
  // The 200 ms pause lets the writer meet the full buffer first. The 1 ms sleep after each read of
  // up to 1000 bytes frees room only in small steps. A read that returns 0 or fails ends the loop
  // early, so a short result means the peer closed or failed.
  return std::async(std::launch::async, [fd, total] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::string got;
    char chunk[1000];
    while (got.size() < total) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) {
        break;
      }
      got.append(chunk, static_cast<size_t>(n));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return got;
  });
}

class NetLinkTest : public NetGlobalsTest {};

TEST_F(NetLinkTest, TcpSendWaitsForRoomAndLosesNothing) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  set_nonblocking(fds[0]);
  std::string filler;
  const char block[512] = {'f'};
  // Sends until the buffer takes no more. Only the block's first byte is 'f' and the rest are
  // zero. The filler is recorded so the check can skip exactly what was queued before the payload.
  for (ssize_t n = 0; (n = ::send(fds[0], block, sizeof block, MSG_DONTWAIT)) > 0;) {
    filler.append(block, static_cast<size_t>(n));
  }
  ASSERT_TRUE(data_socket::install(fds[0], bounded_wait));

  const LineBuffer buffer = pattern(4096, 3);
  auto reader = slow_reader(fds[1], filler.size() + buffer.len);
  StderrCapture log;
  // The first attempt finds no room, yet the whole 4096 must be reported as sent. The empty log
  // shows the wait logged nothing.
  EXPECT_EQ(send_to_net(buffer), 4096);
  const std::string got = reader.get();
  ASSERT_EQ(got.size(), filler.size() + buffer.len);
  EXPECT_EQ(got.substr(filler.size()),
            std::string(reinterpret_cast<const char*>(buffer.data.data()), buffer.len));
  EXPECT_EQ(log.text(), "");
  ::close(fds[1]);
}

TEST_F(NetLinkTest, TcpSendToALostPeerFailsOnceAndTheProcessGoesOn) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  ASSERT_TRUE(data_socket::install(fds[0], bounded_wait));
  ::close(fds[1]);
  StderrCapture log;
  // The peer's end is already closed, so the very first send fails.
  EXPECT_EQ(send_to_net(pattern(100, 1)), -1);  // no SIGPIPE ends the test process
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1U);
  // rfind with position 0 matches only at the start, so this checks that the line begins with the
  // prefix.
  EXPECT_EQ(lines[0].rfind("Error send: ", 0), 0U) << lines[0];
  EXPECT_NE(lines[0].find("(100 of 100 bytes dropped)"), std::string::npos) << lines[0];
}

TEST_F(NetLinkTest, UdpServerSendsToTheLastSenderOnly) {
  net_info.protocol = 0;
  port_info.mode = 0;
  const int engine = ::socket(AF_INET, SOCK_DGRAM, 0);
  const int peer = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address = peers::any_address(0);
  // Port 0 lets the kernel pick a port; getsockname then writes the chosen port back into
  // `address`, so set_client can aim at the bound peer.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(peer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(peer, reinterpret_cast<sockaddr*>(&address), &length);
  ASSERT_TRUE(data_socket::install(engine, bounded_wait));

  StderrCapture log;
  peers::set_client(sockaddr_in{});  // no datagram received yet
  // A zeroed address means no datagram has come in yet: -1 and nothing logged.
  EXPECT_EQ(send_to_net(pattern(10, 0)), -1);
  EXPECT_EQ(log.text(), "");

  peers::set_client(address);
  EXPECT_EQ(send_to_net(pattern(1400, 9)), 1400);
  char got[2000];
  // The 2000-byte buffer has room to spare, so a count of exactly 1400 shows the payload came as
  // one datagram.
  EXPECT_EQ(::recv(peer, got, sizeof got, 0), 1400);
  ::close(peer);
}

TEST_F(NetLinkTest, UndefinedProtocolSendsNothing) {
  // 2 is neither of the protocol values the other cases use (1 by default, 0 for UDP).
  net_info.protocol = 2;
  StderrCapture log;
  EXPECT_EQ(send_to_net(pattern(5, 0)), -1);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Undefined protocol!!!"});
}

// The one serial writer: all of it while the line keeps taking bytes, and
// a bounded give-up when it takes nothing.
TEST_F(NetLinkTest, PortWriteAllCompletesShortWritesAndGivesUpOnAStalledLine) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  set_nonblocking(fds[1]);
  std::string filler;
  const char block[512] = {'f'};
  // Fills the pipe through its non-blocking write end until it takes nothing, so the line is
  // stalled.
  for (ssize_t n = 0; (n = ::write(fds[1], block, sizeof block)) > 0;) {
    filler.append(block, static_cast<size_t>(n));
  }
  const LineBuffer buffer = pattern(4096, 5);
  const std::span<const uint8_t> bytes{buffer.data.data(), buffer.len};
  // Nobody reads: the line is stalled.
  EXPECT_EQ(port_write_some(fds[1], bytes), 0);
  // errno is cleared first, so an EAGAIN seen afterwards must come from port_write_all.
  errno = 0;
  EXPECT_FALSE(port_write_all(fds[1], bytes, 50));
  EXPECT_EQ(errno, EAGAIN);

  auto reader = slow_reader(fds[0], filler.size() + buffer.len);
  // With the reader draining the pipe, the same call with a limit of 1000 carries every byte
  // across many short writes.
  EXPECT_TRUE(port_write_all(fds[1], bytes, 1000));
  const std::string got = reader.get();
  ASSERT_EQ(got.size(), filler.size() + buffer.len);
  EXPECT_EQ(got.substr(filler.size()),
            std::string(reinterpret_cast<const char*>(buffer.data.data()), buffer.len));
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST_F(NetLinkTest, PortWriteWithoutPortWritesNothing) {
  const uint8_t byte = 'x';
  // Both 0 (the value reset() gives port_info.fd) and -1 count as no port: nothing is written and
  // errno is EBADF.
  for (const int fd : {0, -1}) {
    EXPECT_EQ(port_write_some(fd, {&byte, 1}), -1);
    EXPECT_FALSE(port_write_all(fd, {&byte, 1}, 1000));
    EXPECT_EQ(errno, EBADF);
  }
}

}  // namespace
