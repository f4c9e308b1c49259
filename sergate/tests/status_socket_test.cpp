#include "status_socket.h"

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "gateway_state.h"
#include "status_counters.h"

namespace {

using gatestatus::StatusRequest;
using status_socket::Reply;

TEST(StatusSocketReply, ByRequestAndUser) {
  struct Case {
    StatusRequest request;
    bool same_user;
    Reply expected;
  };
  const Case cases[] = {
      {StatusRequest::status, true, Reply::status},
      {StatusRequest::restart, true, Reply::restarting},
      {StatusRequest::unknown, true, Reply::unknown},
      {StatusRequest::partial, true, Reply::none},  // the deadline passed mid-line
      // Another user learns nothing and restarts nothing, whatever it asks.
      {StatusRequest::status, false, Reply::refused},
      {StatusRequest::restart, false, Reply::refused},
      {StatusRequest::partial, false, Reply::refused},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(status_socket::reply_to(c.request, c.same_user), c.expected)
        << static_cast<int>(c.request) << " " << c.same_user;
  }
}

sockaddr_in address(uint32_t host, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(host);
  a.sin_port = htons(port);
  return a;
}

// The counters are process-wide: the case reads differences, not absolutes.
TEST(StatusCounters, AConnectionsCountsStayAfterItsEndAndBeginAgainWithTheNext) {
  namespace gs = gateway_status;
  port_info.mode = 0;
  net_info.protocol = 1;
  gatestatus::GatewayStatus before;
  gs::fill(before);

  gs::connection_began(address(0xcb007107, 51022), true);  // 203.0.113.7
  gs::count_to_serial(5);
  gs::count_to_network(7);
  gatestatus::GatewayStatus live;
  gs::fill(live);
  EXPECT_STREQ(live.mode.data(), "tcp-server");
  EXPECT_STREQ(live.state.data(), "connected");
  EXPECT_STREQ(live.peer.data(), "203.0.113.7:51022");
  EXPECT_NE(live.since, 0);
  EXPECT_EQ(live.to_serial, 5U);
  EXPECT_EQ(live.to_network, 7U);
  EXPECT_EQ(live.connections, before.connections + 1);

  gs::connection_ended(true);
  gs::count_to_network(3);  // a late count belongs to no connection
  gatestatus::GatewayStatus after;
  gs::fill(after);
  EXPECT_STREQ(after.state.data(), "command-mode");
  EXPECT_STREQ(after.peer.data(), "");
  EXPECT_EQ(after.since, 0);
  EXPECT_EQ(after.to_serial, 5U);
  EXPECT_EQ(after.to_network, 7U);
  EXPECT_EQ(after.to_network_total, before.to_network_total + 10);
  EXPECT_EQ(after.connections_lost, before.connections_lost + 1);

  // A UDP server's sender: a new one begins its own counts, the same one not.
  gs::datagram_from(address(0x7f000001, 4000));
  gs::count_to_serial(2);
  gs::datagram_from(address(0x7f000001, 4000));
  gs::count_to_serial(2);
  gatestatus::GatewayStatus udp;
  gs::fill(udp);
  EXPECT_STREQ(udp.peer.data(), "127.0.0.1:4000");
  EXPECT_EQ(udp.to_serial, 4U);
  EXPECT_EQ(udp.connections, before.connections + 1) << "datagrams are not connections";
  gs::connection_ended(false);
}

TEST(StatusCounters, TheLastErrorLineIsKeptOnOneLine) {
  gateway_status::error_line("Connection closed: %d network bytes dropped\nsecond line", 12);
  gatestatus::GatewayStatus s;
  gateway_status::fill(s);
  EXPECT_STREQ(s.last_error.data(), "Connection closed: 12 network bytes dropped second line");
  EXPECT_NE(s.last_error_time, 0);
}

// The engine's wait answers a client and still reports the caller's own
// descriptors and its timeout as poll() would.
TEST(StatusSocketWait, AnswersAndGoesOnWaiting) {
  std::array<char, 64> root{};
  std::strcpy(root.data(), "/tmp/status_wait_XXXXXX");
  ASSERT_NE(::mkdtemp(root.data()), nullptr);
  const std::string run = std::string{root.data()} + "/var/run";
  ASSERT_EQ(::mkdir((std::string{root.data()} + "/var").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(run.c_str(), 0755), 0);
  ASSERT_EQ(::setenv("DEVICE_ROOT", root.data(), 1), 0);
  ASSERT_TRUE(status_socket::open_listener());
  const std::string path = run + "/sergate.sock";
  struct stat made {};
  ASSERT_EQ(::stat(path.c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 0777, 0600U);
  status_socket::answer_in_this_thread();

  std::string answer;
  std::thread client{[&path, &answer] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, "status\n", 7, MSG_NOSIGNAL) == 7) {
      std::array<char, 1024> buffer{};
      ssize_t n = 0;
      while ((n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0) {
        answer.append(buffer.data(), static_cast<std::size_t>(n));
      }
    }
    ::close(fd);
  }};
  std::array<int, 2> pipe_fds{};
  ASSERT_EQ(::pipe(pipe_fds.data()), 0);
  std::array<pollfd, 1> watched{{{pipe_fds[0], POLLIN, 0}}};
  // Nothing of the caller's comes: the wait runs out, having answered.
  EXPECT_EQ(status_socket::engine_poll(watched, 500), 0);
  client.join();
  EXPECT_EQ(answer.substr(0, 5), "mode=");
  EXPECT_NE(answer.find("\nstate="), std::string::npos);
  // The caller's descriptor is reported as ever.
  ASSERT_EQ(::write(pipe_fds[1], "x", 1), 1);
  EXPECT_EQ(status_socket::engine_poll(watched, 500), 1);
  EXPECT_EQ(watched[0].revents, POLLIN);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  ::unlink(path.c_str());
  ::unsetenv("DEVICE_ROOT");
}

}  // namespace
