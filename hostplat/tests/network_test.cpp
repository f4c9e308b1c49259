/*
 * Tests getInterfaceAddr on the loopback interface and on names that cannot resolve. A failed
 * lookup must leave the caller's address alone. Also tests set_nonblock_socket on an open socket
 * and on a closed one.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <string>

#include <gtest/gtest.h>

#include "orlune.h"

namespace {

std::string dotted(in_addr addr) {
  std::array<char, INET_ADDRSTRLEN> text{};
  // On failure this gives "?", so a bad address shows as a plain mismatch.
  return ::inet_ntop(AF_INET, &addr, text.data(), text.size()) != nullptr ? text.data() : "?";
}

TEST(InterfaceAddress, LoopbackGivesItsAddress) {
  in_addr addr{};
  ASSERT_EQ(getInterfaceAddr("lo", 0, &addr), 1);
  EXPECT_EQ(dotted(addr), "127.0.0.1");
}

TEST(InterfaceAddress, UnknownInterfacesFailAndLeaveTheAddress) {
  const char* names[] = {"nosuchif0", "", "a-name-longer-than-ifnamsiz"};
  for (const char* name : names) {
    in_addr addr{};
    // A marker address that must still be there after the failed lookup.
    addr.s_addr = htonl(0x0a000001);
    EXPECT_NE(getInterfaceAddr(name, 0, &addr), 1) << '"' << name << '"';
    EXPECT_EQ(dotted(addr), "10.0.0.1") << '"' << name << '"';
  }
  EXPECT_NE(getInterfaceAddr(nullptr, 0, nullptr), 1);
}

TEST(NonBlockingSocket, SetsTheFlagAndKeepsTheOthers) {
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  // O_APPEND is set first, which shows whether set_nonblock_socket keeps the other status flags
  // when it adds O_NONBLOCK.
  ASSERT_EQ(::fcntl(sock, F_SETFL, O_APPEND), 0);
  EXPECT_EQ(set_nonblock_socket(sock), 0);
  const int flags = ::fcntl(sock, F_GETFL);
  EXPECT_NE(flags & O_NONBLOCK, 0);
  EXPECT_NE(flags & O_APPEND, 0);
  ::close(sock);
  // The closed descriptor is no longer valid, so the call must report -1.
  EXPECT_EQ(set_nonblock_socket(sock), -1);
}

}  // namespace
