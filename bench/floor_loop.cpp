// The least a bridge can cost while it keeps sergate's serial rules: one
// thread, one poll, reads of at most 255 bytes back to back while the port
// is busy, a send once more than 1400 bytes are gathered or after 100 ms of
// silence, and network data written to the port as it comes, 4096 bytes at
// a time. No AT commands, no settings, no second connection, no error
// handling beyond stopping: a yardstick for the benchmark, not a program.
//
//   floor_loop <serial device> <TCP port on 127.0.0.1>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

namespace {

constexpr ssize_t most_read = 255;
constexpr std::size_t packet_after = 1400;
constexpr int silence_ms = 100;

int open_port(const char* path) {
  const int fd = ::open(path, O_RDWR | O_NOCTTY);
  termios tio{};
  if (fd < 0 || tcgetattr(fd, &tio) != 0) {
    return -1;
  }
  cfmakeraw(&tio);
  tio.c_cc[VMIN] = 0;  // reads return at once when nothing waits
  tio.c_cc[VTIME] = 0;
  return tcsetattr(fd, TCSANOW, &tio) == 0 ? fd : -1;
}

int accept_one(int port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 1) != 0) {
    return -1;
  }
  const int client = ::accept(listener, nullptr, nullptr);
  ::close(listener);
  return client;
}

bool send_all(int sock, const uint8_t* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t n = ::send(sock, bytes, count, MSG_NOSIGNAL);
    if (n <= 0) {
      return false;
    }
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

bool write_all(int fd, const uint8_t* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t n = ::write(fd, bytes, count);
    if (n <= 0) {
      return false;
    }
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    return 2;
  }
  const int port = open_port(argv[1]);
  const int sock = port < 0 ? -1 : accept_one(std::atoi(argv[2]));
  if (sock < 0) {
    return 1;
  }
  std::array<uint8_t, packet_after + most_read> gathered{};
  std::size_t length = 0;
  std::array<uint8_t, 4096> received{};
  bool more_waiting = false;
  for (;;) {
    std::array<pollfd, 2> ready{{{port, POLLIN, 0}, {sock, POLLIN, 0}}};
    if (more_waiting) {
      ready[0].revents = POLLIN;
    } else if (::poll(ready.data(), ready.size(), silence_ms) == 0) {
      if (length > 0 && !send_all(sock, gathered.data(), length)) {
        return 0;
      }
      length = 0;
      continue;
    }
    if (ready[1].revents != 0) {
      const ssize_t n = ::recv(sock, received.data(), received.size(), MSG_DONTWAIT);
      if (n == 0 || (n > 0 && !write_all(port, received.data(), static_cast<std::size_t>(n)))) {
        return 0;
      }
    }
    if (ready[0].revents != 0) {
      const ssize_t n = ::read(port, gathered.data() + length, most_read);
      more_waiting = n == most_read;
      length += n > 0 ? static_cast<std::size_t>(n) : 0;
      if (length > packet_after) {
        if (!send_all(sock, gathered.data(), length)) {
          return 0;
        }
        length = 0;
      }
    }
  }
}
