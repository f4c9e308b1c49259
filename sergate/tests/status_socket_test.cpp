/*
 * Tests the status socket, its counters and the instance lock. reply_to and reply_text choose the
 * answer to a request. Exchange follows one client through reading its request and writing its
 * answer, each under its own deadline, and wait_ms picks how long the serving thread sleeps. The
 * DeviceRun fixture points DEVICE_ROOT at a fresh directory under /tmp, where the listener, the
 * thread and instance_lock::take place their socket and lock file. The gateway_status counters are
 * process-wide, so the counter tests compare against a snapshot taken first.
 */
#include "status_socket.h"
#include "instance_lock.h"

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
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

// The user check comes first: another user is refused even for a partial request, while the same
// user gets no reply at all for one.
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

// Takes host and port in host byte order and converts both to network order, as sockaddr_in needs.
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
  // With mode 0 and protocol 1 in the shared records, fill is expected to report "tcp-server".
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

  // After the end, the per-connection counts keep the ended connection's values. The late count of
  // 3 goes only to the total, which grows by 7 + 3.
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
  // Two datagrams from the same sender add to the same counts, 2 + 2 = 4.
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
  // The newline in the formatted text must come out as a space.
  gateway_status::error_line("Connection closed: %d network bytes dropped\nsecond line", 12);
  gatestatus::GatewayStatus s;
  gateway_status::fill(s);
  EXPECT_STREQ(s.last_error.data(), "Connection closed: 12 network bytes dropped second line");
  EXPECT_NE(s.last_error_time, 0);
}

// One client's exchange, step by step, against the clock.
TEST(StatusExchange, ReadsTheRequestThenSendsTheAnswerWithinItsDeadlines) {
  using Stage = status_socket::Exchange::Stage;
  status_socket::Exchange e;
  EXPECT_EQ(e.stage(), Stage::free);
  // begin takes the current time in ms, and the reading deadline counts from it.
  e.begin(1000);
  EXPECT_EQ(e.stage(), Stage::reading);
  EXPECT_EQ(e.deadline_ms(), 1000 + status_socket::request_deadline_ms);
  // The request in two pieces.
  std::memcpy(e.room().data(), "sta", 3);
  // Without its newline the request reads as partial. The next piece goes into room() again and
  // lands after what was already received.
  EXPECT_EQ(e.received(3), StatusRequest::partial);
  std::memcpy(e.room().data(), "tus\n", 4);
  EXPECT_EQ(e.received(4), StatusRequest::status);
  // answer starts the writing stage, with its deadline counted from the time given here (1050),
  // not from begin.
  e.answer("mode=x\nstate=y\n", 1050);
  EXPECT_EQ(e.stage(), Stage::writing);
  EXPECT_FALSE(e.expired(1050 + status_socket::answer_deadline_ms - 1));
  EXPECT_TRUE(e.expired(1050 + status_socket::answer_deadline_ms));
  // The answer is 15 bytes: after 7, unsent() holds the remaining 8, and sending those frees the
  // slot.
  EXPECT_FALSE(e.sent(7));
  EXPECT_EQ(e.unsent(), "state=y\n");
  EXPECT_TRUE(e.sent(8));
  EXPECT_EQ(e.stage(), Stage::free);
  // A free slot has no deadline, so it never expires.
  EXPECT_FALSE(e.expired(1'000'000));

  // A request line that never ends fills the buffer and reads as unknown.
  e.begin(0);
  const std::span<char> room = e.room();
  std::fill(room.begin(), room.end(), 'x');
  // Filling room() completely without a newline gives unknown instead of waiting for more.
  EXPECT_EQ(e.received(room.size()), StatusRequest::unknown);
  // Nothing to say (no complete request): the exchange ends at once.
  e.answer("", 10);
  EXPECT_EQ(e.stage(), Stage::free);
}

TEST(StatusExchange, TheThreadWaitsForTheNearestDeadlineOrForever) {
  // Each case ends every slot before beginning the ones it uses, so nothing carries over between
  // cases.
  std::array<status_socket::Exchange, 3> slots{};
  struct Case {
    const char* what;
    std::array<int64_t, 3> began;  // -1: a free slot
    int64_t other;                 // the listener's rest, 0: none
    int64_t now;
    int expected;
  };
  const int request = status_socket::request_deadline_ms;
  // The result is the time left to the nearest deadline or rest. A client begun at 4950 with now
  // 5000 has request - 50 left, a passed deadline gives 0, and with neither a client nor a rest
  // the result is -1, a wait without bound.
  const Case cases[] = {
      {"idle: no tick at all", {-1, -1, -1}, 0, 5000, -1},
      {"one client", {5000, -1, -1}, 0, 5000, request},
      {"the nearest of two", {5000, 4950, -1}, 0, 5000, request - 50},
      {"a rest sooner than any client", {5000, -1, -1}, 5010, 5000, 10},
      {"the rest alone", {-1, -1, -1}, 5100, 5000, 100},
      {"a deadline passed: no wait", {4000, -1, -1}, 0, 5000, 0},
  };
  for (const Case& c : cases) {
    for (std::size_t i = 0; i < slots.size(); ++i) {
      slots[i].end();
      if (c.began[i] >= 0) {
        slots[i].begin(c.began[i]);
      }
    }
    EXPECT_EQ(status_socket::wait_ms(slots, c.other, c.now), c.expected) << c.what;
  }
}

TEST(StatusExchange, FixedReplies) {
  EXPECT_EQ(status_socket::reply_text(Reply::restarting), "restarting=1\n");
  EXPECT_EQ(status_socket::reply_text(Reply::refused), "refused=1\n");
  EXPECT_EQ(status_socket::reply_text(Reply::unknown), "error=unknown request\n");
  EXPECT_EQ(status_socket::reply_text(Reply::none), "");
}

// A device root in /tmp with its /run/sergate; DEVICE_ROOT points there while
// the fixture lives.
class DeviceRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the template must sit in a writable buffer.
    std::strcpy(root_.data(), "/tmp/status_thread_XXXXXX");
    ASSERT_NE(::mkdtemp(root_.data()), nullptr);
    run_ = std::string{root_.data()} + "/run/sergate";
    ASSERT_EQ(::mkdir((std::string{root_.data()} + "/run").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(run_.c_str(), 0755), 0);
    ASSERT_EQ(::setenv("DEVICE_ROOT", root_.data(), 1), 0);
  }
  // The socket and lock files go before their directories, since rmdir fails on a directory that
  // is not empty.
  void TearDown() override {
    ::unlink((run_ + "/sergate.sock").c_str());
    ::unlink((run_ + "/sergate.lock").c_str());
    ::rmdir(run_.c_str());
    ::rmdir((std::string{root_.data()} + "/run").c_str());
    ::rmdir(root_.data());
    ::unsetenv("DEVICE_ROOT");
  }

  // A connected client of the status socket, its receives bounded.
  [[nodiscard]] int client() const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = run_ + "/sergate.sock";
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // A 5 s receive timeout keeps the test from hanging when the thread neither answers nor
    // closes.
    const timeval bound{5, 0};
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  // ask reads until the peer closes or the receive times out, so it gets the whole answer only if
  // the thread closes after writing.
  static std::string ask(int fd, std::string_view request) {
    std::string answer;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      std::array<char, 1024> buffer{};
      ssize_t n = 0;
      while ((n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0) {
        answer.append(buffer.data(), static_cast<std::size_t>(n));
      }
    }
    ::close(fd);
    return answer;
  }

  std::array<char, 64> root_{};
  std::string run_;
};

// The thread answers while silent clients hold every other slot, closes them
// at their deadline, and takes its socket away when it stops.
TEST_F(DeviceRun, TheStatusThreadAnswersPastSilentClients) {
  ASSERT_TRUE(status_socket::open_listener());
  struct stat made {};
  ASSERT_EQ(::stat((run_ + "/sergate.sock").c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 0777, 0600U);
  ASSERT_TRUE(status_socket::start_thread());

  // The silent clients take every slot but one, which is left for the client that asks.
  std::array<int, status_socket::most_clients - 1> silent{};
  for (int& fd : silent) {
    fd = client();
    ASSERT_GE(fd, 0);
  }
  const std::string answer = ask(client(), "status\n");
  EXPECT_EQ(answer.substr(0, 5), "mode=");
  EXPECT_NE(answer.find("\nstate="), std::string::npos);
  for (const int fd : silent) {
    std::array<char, 8> none{};
    // recv returning 0 means the thread closed the connection. This needs each silent client's
    // request deadline to pass within the 5 s receive timeout.
    EXPECT_EQ(::recv(fd, none.data(), none.size(), 0), 0) << "closed at its deadline";
    ::close(fd);
  }
  EXPECT_EQ(ask(client(), "what\n"), "error=unknown request\n");

  status_socket::stop_thread();
  EXPECT_NE(::access((run_ + "/sergate.sock").c_str(), F_OK), 0) << "removed at the stop";
  // With the socket file removed, a new client can no longer connect.
  EXPECT_LT(client(), 0);
}

TEST_F(DeviceRun, OneInstanceLockPerDeviceRoot) {
  const instance_lock::Result first = instance_lock::take();
  ASSERT_EQ(first.outcome, instance_lock::Outcome::held);
  // A second open of the lock file (as a second sergate makes) finds it
  // taken, and by whom.
  const instance_lock::Result second = instance_lock::take();
  EXPECT_EQ(second.outcome, instance_lock::Outcome::taken);
  // The holder reported is expected to be this process's own id.
  EXPECT_EQ(second.holder, ::getpid());
  struct stat made {};
  ASSERT_EQ(::stat((run_ + "/sergate.lock").c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 0777, 0600U);
  // Nowhere to put it: neither held nor refused.
  ASSERT_EQ(::setenv("DEVICE_ROOT", "/nonexistent/device", 1), 0);
  // Under a missing directory the lock file cannot be made, and take() reports this as
  // unavailable, not as taken.
  EXPECT_EQ(instance_lock::take().outcome, instance_lock::Outcome::unavailable);
}

TEST(InstanceLock, PathAndHolder) {
  std::array<char, 64> out{};
  // The socket path's extension is replaced by .lock, or .lock is appended when there is none. An
  // 8-byte buffer cannot hold the result, so the call gives false.
  ASSERT_TRUE(instance_lock::lock_path_for("/var/run/sergate.sock", out));
  EXPECT_STREQ(out.data(), "/var/run/sergate.lock");
  ASSERT_TRUE(instance_lock::lock_path_for("/run/sergate/status", out));
  EXPECT_STREQ(out.data(), "/run/sergate/status.lock");
  std::array<char, 8> small{};
  EXPECT_FALSE(instance_lock::lock_path_for("/var/run/sergate.sock", small));

  struct Case {
    std::string_view text;
    pid_t expected;
  };
  // Only a positive decimal, optionally ended by a newline, names a holder; trailing junk, a sign,
  // 0 or empty text gives 0.
  const Case cases[] = {{"1234\n", 1234}, {"77", 77},  {"", 0},
                        {"12x\n", 0},     {"-5\n", 0}, {"0\n", 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(instance_lock::holder_in(c.text), c.expected) << c.text;
  }
}

}  // namespace
