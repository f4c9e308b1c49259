/*
 * Tests the outgoing TCP connect helper, address resolution and the timestamped notice lines
 * against real loopback sockets. A Listener takes an ephemeral loopback port, listening or not, to
 * play a server that accepts, refuses or never answers. StderrCapture collects what the helpers
 * log, so each test can count exact lines. Tests that touch the shared peer addresses or the
 * verbose flag use the NetGlobalsTest fixtures.
 */
#include "socket_helpers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "net_test_support.h"
#include "notices.h"
#include "peer_addresses.h"

namespace {

// A loopback listening socket on a port of the system's choosing; with a
// backlog below 0, bound but not listening: connections to it are refused,
// and no other program can take the port while it is held.
struct Listener {
  UniqueFd fd{::socket(AF_INET, SOCK_STREAM, 0)};
  uint16_t port = 0;
  explicit Listener(int backlog = 4) {
    sockaddr_in address = peers::any_address(0);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    if (backlog >= 0) {
      EXPECT_EQ(::listen(fd.get(), backlog), 0);
    }
    // Port 0 was asked for, so the port actually given is known only once getsockname reads it
    // back.
    socklen_t length = sizeof address;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
};

class ConnectTest : public NetGlobalsTest {};

TEST_F(ConnectTest, ConnectsNonBlockingFromAPortOfTheSystemsChoosing) {
  Listener server;
  verbose.store(1);
  StderrCapture log;
  // With verbose set, the attempt must log its connecting notice and the new descriptor exactly
  // once each.
  const UniqueFd sock{connect_with_timeout("127.0.0.1", server.port)};
  ASSERT_GT(sock.get(), 0);
  EXPECT_NE(::fcntl(sock.get(), F_GETFL) & O_NONBLOCK, 0);  // as every data socket
  sockaddr_in local{};
  socklen_t length = sizeof local;
  ::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&local), &length);
  EXPECT_NE(local.sin_port, 0);
  // On success the helper records the server it reached as the shared server address, in network
  // byte order.
  const sockaddr_in remote = peers::server();
  EXPECT_EQ(remote.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(ntohs(remote.sin_port), server.port);
  EXPECT_EQ(peers::client().sin_port, 0);
  EXPECT_EQ(log.count("] TCP is trying to connect to server [127.0.0.1]\r"), 1U);
  EXPECT_EQ(log.count("socket descriptor " + std::to_string(sock.get())), 1U);
  // A server that vanishes is noticed within about a minute.
  int value = 0;
  socklen_t size = sizeof value;
  ::getsockopt(sock.get(), SOL_SOCKET, SO_KEEPALIVE, &value, &size);
  EXPECT_EQ(value, 1);
  // TCP_USER_TIMEOUT is in milliseconds, so the bound of 60000 is the minute spoken of above.
  unsigned timeout = 0;
  size = sizeof timeout;
  ::getsockopt(sock.get(), IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, &size);
  EXPECT_GT(timeout, 0U);
  EXPECT_LE(timeout, 60000U);
}

TEST_F(ConnectTest, ClosedPortIsRefusedWithItsErrorNumber) {
  const Listener closed{-1};
  const uint16_t port = closed.port;
  StderrCapture log;
  // A refused attempt logs exactly two lines: the socket error number read after the wait, then
  // the failure with host and port.
  EXPECT_EQ(connect_with_timeout("127.0.0.1", port), -1);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2U) << log.text();
  EXPECT_EQ(lines[0], "valopt 111");
  EXPECT_EQ(lines[1], "Connection failed 127.0.0.1:port " + std::to_string(port));
}

TEST_F(ConnectTest, NameThatDoesNotResolveChangesNothing) {
  sockaddr_in before{};
  before.sin_family = AF_INET;
  before.sin_port = htons(1234);
  peers::set_server(before);
  StderrCapture log;
  // An empty host does not resolve, so the helper returns before logging anything or replacing the
  // server address set just before.
  EXPECT_EQ(connect_with_timeout("", 80), -1);
  EXPECT_EQ(log.text(), "");
  EXPECT_EQ(peers::server().sin_port, htons(1234));
}

// A server whose accept queue is full drops new connection requests: the
// attempt gives up after its 501 waits of 10 ms.
TEST_F(ConnectTest, ServerThatNeverAnswersIsGivenUpAfterItsWaits) {
  // A backlog of 0 plus three queued non-blocking connects fills the accept queue. The fillers
  // stay open in queued for the whole test, so the tested attempt is never answered and runs
  // through all its waits.
  Listener full{0};
  std::vector<UniqueFd> queued;
  for (int i = 0; i < 3; ++i) {
    UniqueFd filler{::socket(AF_INET, SOCK_STREAM, 0)};
    sockaddr_in address = peers::any_address(full.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::fcntl(filler.get(), F_SETFL, O_NONBLOCK);
    ::connect(filler.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    queued.push_back(std::move(filler));
  }
  StderrCapture log;
  EXPECT_EQ(connect_with_timeout("127.0.0.1", full.port), -1);
  const std::string port = std::to_string(full.port);
  EXPECT_EQ(log.count("Timeout in select() - Cancelling 127.0.0.1:" + port), 1U) << log.text();
  EXPECT_EQ(log.count("Connection failed 127.0.0.1:port " + port), 1U);
}

TEST(Resolve, DottedAddressesAndLocalNames) {
  in_addr address{};
  ASSERT_TRUE(resolve_ipv4("127.0.0.1", SOCK_STREAM, address));
  EXPECT_EQ(address.s_addr, htonl(INADDR_LOOPBACK));
  // An empty or null name gives false; dotted turns the address back into its text form.
  EXPECT_FALSE(resolve_ipv4("", SOCK_DGRAM, address));
  EXPECT_FALSE(resolve_ipv4(nullptr, SOCK_DGRAM, address));
  EXPECT_STREQ(dotted(address).data(), "127.0.0.1");
}

TEST(Notice, LineHasStampTextAndCrLf) {
  std::tm when{};
  when.tm_year = 124;
  when.tm_mon = 1;
  when.tm_mday = 1;
  when.tm_hour = 9;
  when.tm_min = 5;
  when.tm_sec = 3;
  const std::string host(63, 'h');
  const std::string longest = "TCP is trying to connect to server [" + host + "]";
  // The stamp has day first, since tm_mon 1 is February and tm_year 124 is 2024. The expected
  // length is the 22-character stamp plus the text plus CR LF, e.g. 22 + 21 + 2 = 45 for "$TCP
  // Server listening".
  struct Row {
    std::string text;
    int length;
    std::string line;
  };
  const Row rows[] = {
      {"$TCP Server listening", 45, "[02/01/2024 09:05:03] $TCP Server listening\r\n"},
      {"$TCP Disconnected", 41, "[02/01/2024 09:05:03] $TCP Disconnected\r\n"},
      {longest, 124, "[02/01/2024 09:05:03] " + longest + "\r\n"},
  };
  for (const Row& row : rows) {
    std::array<char, notice_line_size> line{};
    EXPECT_EQ(format_notice(when, row.text.c_str(), line), row.length) << row.text;
    EXPECT_EQ(std::string(line.data()), row.line);
  }
  // A 10-byte buffer holds 9 characters and the NUL; the result is the length actually written,
  // not the length the full line would have.
  std::array<char, 10> small{};
  EXPECT_EQ(format_notice(when, "$TCP Disconnected", small), 9);
  EXPECT_STREQ(small.data(), "[02/01/20");
}

class NoticeLog : public NetGlobalsTest {};

TEST_F(NoticeLog, WrittenOnlyWhenVerbose) {
  {
    StderrCapture log;
    log_notice("$TCP Disconnected");
    EXPECT_EQ(log.text(), "");
  }
  // Once verbose, the line gets a "[50]" prefix and one more newline after its CR LF.
  verbose.store(1);
  StderrCapture log;
  log_notice("$TCP Connected [%s]", "127.0.0.1");
  const std::regex line(
      R"(\[50\]\[\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\] \$TCP Connected \[127\.0\.0\.1\]\r\n\n)");
  EXPECT_TRUE(std::regex_match(log.text(), line)) << log.text();
}

}  // namespace
