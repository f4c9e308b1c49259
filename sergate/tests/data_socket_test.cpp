// The data socket's lifetime: no thread may send on, wait on or close a
// descriptor number that has been closed and handed out again.
#include "data_socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "net_link.h"
#include "net_test_support.h"

namespace {

bool descriptor_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

struct Pair {
  int mine = -1;
  int peer = -1;
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    mine = fds[0];
    peer = fds[1];
  }
  ~Pair() { ::close(peer); }
};

bool never() { return false; }

class DataSocketTest : public NetGlobalsTest {};

TEST_F(DataSocketTest, CloseShutsDownClosesAndPublishesOnce) {
  StderrCapture log;
  close_data_socket();  // nothing open: nothing done, nothing said
  EXPECT_EQ(data_socket::current(), 0);

  Pair pair;
  ASSERT_TRUE(data_socket::install(pair.mine, bounded_wait));
  EXPECT_EQ(data_socket::shown_fd(), pair.mine);
  close_data_socket();
  EXPECT_EQ(data_socket::shown_fd(), -1);
  EXPECT_FALSE(descriptor_open(pair.mine));
  char byte = 0;
  EXPECT_EQ(::recv(pair.peer, &byte, 1, MSG_DONTWAIT), 0);  // the peer sees the end
  close_data_socket();
  EXPECT_EQ(log.text(), "");
}

TEST_F(DataSocketTest, AHeldSocketIsClosedByItsLastHolder) {
  Pair pair;
  ASSERT_TRUE(data_socket::install(pair.mine, bounded_wait));
  data_socket::Use held = data_socket::acquire();
  ASSERT_TRUE(held);
  close_data_socket();

  EXPECT_EQ(data_socket::shown_fd(), -1);
  EXPECT_FALSE(data_socket::acquire());
  EXPECT_FALSE(held.open());
  // The number stays taken while held, so nothing new can get it.
  EXPECT_TRUE(descriptor_open(held.fd()));
  const int newcomer = ::dup(STDIN_FILENO);
  EXPECT_NE(newcomer, pair.mine);
  ::close(newcomer);

  held = data_socket::Use{};
  EXPECT_FALSE(descriptor_open(pair.mine));
}

TEST_F(DataSocketTest, InstallWaitsForThePreviousSocketToBeLetGo) {
  Pair first;
  Pair second;
  ASSERT_TRUE(data_socket::install(first.mine, bounded_wait));
  auto held = std::make_unique<data_socket::Use>(data_socket::acquire());
  close_data_socket();

  // Not allowed to wait: the new socket is closed and refused.
  Pair refused;
  EXPECT_FALSE(data_socket::install(refused.mine, never));
  EXPECT_FALSE(descriptor_open(refused.mine));

  std::thread holder([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    held.reset();
  });
  EXPECT_TRUE(data_socket::install(second.mine, bounded_wait));
  holder.join();
  EXPECT_FALSE(descriptor_open(first.mine));
  EXPECT_EQ(data_socket::shown_fd(), second.mine);
}

// Every connection has its own number, so bytes gathered for one are never
// sent on the next, even when the next gets the same descriptor number.
TEST_F(DataSocketTest, BytesForOneConnectionNeverGoToTheNext) {
  StderrCapture log;
  Pair first;
  ASSERT_TRUE(data_socket::install(first.mine, bounded_wait));
  const data_socket::Connection one = data_socket::current();
  EXPECT_NE(one, 0);
  LineBuffer buffer;
  buffer.len = 3;
  buffer.data = {'a', 'b', 'c'};
  EXPECT_EQ(send_to_connection(buffer, one), 3);
  close_data_socket();
  EXPECT_EQ(data_socket::current(), 0);

  Pair second;  // likely the same number as the first
  ASSERT_TRUE(data_socket::install(second.mine, bounded_wait));
  const data_socket::Connection two = data_socket::current();
  EXPECT_NE(two, 0);
  EXPECT_NE(two, one);
  EXPECT_EQ(send_to_connection(buffer, one), -1);
  char got[8];
  EXPECT_EQ(::recv(second.peer, got, sizeof got, MSG_DONTWAIT), -1);  // nothing arrived
  EXPECT_EQ(log.count("Error send: connection closed (3 of 3 bytes dropped)"), 1U);
  EXPECT_EQ(send_to_connection(buffer, two), 3);
  EXPECT_EQ(::recv(second.peer, got, sizeof got, MSG_DONTWAIT), 3);
}

// A sender hammers send_to_net while sockets come and go. Right after each
// close a bystander socket pair is made, which takes the closed number
// whenever it is free; a send on a stale number would land there.
TEST_F(DataSocketTest, SendsNeverReachADescriptorNumberReusedAfterClose) {
  StderrCapture log;  // failed sends each say what they dropped
  std::atomic<bool> done{false};
  std::thread sender([&] {
    LineBuffer buffer;
    buffer.len = 16;
    while (!done.load()) {
      send_to_net(buffer);
    }
  });
  struct Join {
    std::atomic<bool>& done;
    std::thread& thread;
    ~Join() {
      done.store(true);
      thread.join();
    }
  } join{done, sender};
  int reused = 0;
  for (int round = 0; round < 2000; ++round) {
    Pair pair;
    ASSERT_TRUE(data_socket::install(pair.mine, bounded_wait));
    std::this_thread::yield();
    close_data_socket();
    Pair bystander;
    reused += bystander.mine == pair.mine ? 1 : 0;
    char byte = 0;
    ASSERT_EQ(::recv(bystander.peer, &byte, 1, MSG_DONTWAIT), -1) << "round " << round;
    ::close(bystander.mine);
  }
  EXPECT_GT(reused, 0);  // the numbers were really handed out again
}

TEST_F(DataSocketTest, CloseWakesASenderWaitingForRoom) {
  Pair pair;
  set_nonblocking(pair.mine);
  const char fill[4096] = {};
  while (::send(pair.mine, fill, sizeof fill, MSG_DONTWAIT) > 0) {
  }
  ASSERT_TRUE(data_socket::install(pair.mine, bounded_wait));
  StderrCapture log;
  auto sent = std::async(std::launch::async, [] {
    LineBuffer buffer;
    buffer.len = 3000;
    return send_to_net(buffer);
  });
  EXPECT_EQ(sent.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  close_data_socket();
  ASSERT_EQ(sent.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(sent.get(), -1);
  EXPECT_EQ(log.count("bytes dropped)"), 1U);
  EXPECT_EQ(log.lines().size(), 1U);
  EXPECT_FALSE(descriptor_open(pair.mine));
}

}  // namespace
