#include "data_socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace data_socket {
namespace {

// Low 32 bits: the descriptor (0 or less: none). Bits 32-47: users.
// Bit 48: closing. Bits 49-63: the connection's number.
constexpr uint64_t one_user = uint64_t{1} << 32;
constexpr uint64_t users_mask = uint64_t{0xffff} << 32;
constexpr uint64_t closing_bit = uint64_t{1} << 48;
constexpr int connection_shift = 49;
constexpr uint64_t connection_mask = uint64_t{0x7fff} << connection_shift;

std::atomic<uint64_t> state{0};
static_assert(std::atomic<uint64_t>::is_always_lock_free,
              "three threads share the word without a lock");

int fd_of(uint64_t word) { return static_cast<int32_t>(static_cast<uint32_t>(word)); }
uint64_t word_of(int fd) { return static_cast<uint32_t>(fd); }
uint64_t users_of(uint64_t word) { return (word & users_mask) >> 32; }
bool closing(uint64_t word) { return (word & closing_bit) != 0; }
Connection connection_of(uint64_t word) {
  return static_cast<Connection>((word & connection_mask) >> connection_shift);
}
uint64_t with_connection(uint64_t word, Connection connection) {
  return (word & ~connection_mask) | (static_cast<uint64_t>(connection) << connection_shift);
}
// The number after `last`, 1 to 32767 and round again.
Connection next_connection(Connection last) {
  return static_cast<Connection>(last >= 0x7fff ? 1 : last + 1);
}

// Takes one user off; the last user of a closing socket closes it.
void let_go(int fd) {
  uint64_t word = state.load();
  uint64_t next = 0;
  bool last = false;
  do {
    next = word - one_user;
    last = closing(next) && users_of(next) == 0;
    if (last) {
      next = with_connection(word_of(-1), connection_of(word));
    }
  } while (!state.compare_exchange_weak(word, next));
  if (last) {
    ::close(fd);
  }
}

}  // namespace

Use& Use::operator=(Use&& other) noexcept {
  if (this != &other) {
    if (fd_ > 0) {
      let_go(fd_);
    }
    fd_ = std::exchange(other.fd_, -1);
    connection_ = std::exchange(other.connection_, 0);
  }
  return *this;
}

Use::~Use() {
  if (fd_ > 0) {
    let_go(fd_);
  }
}

bool Use::open() const {
  const uint64_t word = state.load();
  return fd_ > 0 && fd_of(word) == fd_ && !closing(word) && connection_of(word) == connection_;
}

Use acquire() {
  uint64_t word = state.load();
  do {
    if (fd_of(word) <= 0 || closing(word)) {
      return {};
    }
  } while (!state.compare_exchange_weak(word, word + one_user));
  return Use{fd_of(word), connection_of(word)};
}

Connection current() {
  const uint64_t word = state.load();
  return fd_of(word) > 0 && !closing(word) ? connection_of(word) : 0;
}

int shown_fd() {
  const uint64_t word = state.load();
  return closing(word) ? -1 : fd_of(word);
}

bool install(int fd, bool (*keep_waiting)()) {
  uint64_t word = state.load();
  for (;;) {
    if (fd_of(word) <= 0 && !closing(word)) {
      if (state.compare_exchange_weak(
              word, with_connection(word_of(fd), next_connection(connection_of(word))))) {
        return true;
      }
      continue;
    }
    // The previous socket is still held by a user that its shutdown has
    // woken; it lets go within moments.
    if (!keep_waiting()) {
      ::close(fd);
      return false;
    }
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
    word = state.load();
  }
}

}  // namespace data_socket

void close_data_socket() {
  using namespace data_socket;
  uint64_t word = state.load();
  do {
    if (fd_of(word) <= 0 || closing(word)) {
      return;
    }
    // Hold the socket while shutting it down, so no other user's letting go
    // can close it under us.
  } while (!state.compare_exchange_weak(word, (word + one_user) | closing_bit));
  const int fd = fd_of(word);
  if (::shutdown(fd, SHUT_RDWR) < 0) {
    std::perror("Socket close error");
  }
  let_go(fd);
}
