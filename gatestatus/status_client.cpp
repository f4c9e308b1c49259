// The client side of sergate's status socket: one connection, one request
// line, the answer read to its end, all within one deadline.
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "clocks.h"
#include "poll_until.h"
#include "status_client.h"
#include "status_socket_address.h"
#include "unique_fd.h"

namespace gatestatus {
namespace {

// sergate answers from its network engine's wait, at once; the deadline only
// bounds a daemon that has hung.
constexpr int answer_deadline_ms = 2000;

struct Answer {
  StatusResult result = StatusResult::bad_reply;
  std::array<char, status_answer_max> text{};
  std::size_t len = 0;
  [[nodiscard]] std::string_view view() const { return {text.data(), len}; }
};

StatusResult connect_error(int error) {
  // No socket file, or a file nobody listens on (a sergate that has ended):
  // not running. A socket this user may not open: refused.
  if (error == EACCES || error == EPERM) {
    return StatusResult::refused;
  }
  return StatusResult::not_running;
}

Answer ask(std::string_view request) {
  Answer answer;
  const StatusSocketAddress address;
  if (!address.ok()) {
    answer.result = StatusResult::not_running;  // no such socket can exist
    return answer;
  }
  const UniqueFd fd{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
  if (!fd.ok()) {
    return answer;
  }
  // A local stream socket connects at once, or fails at once; EAGAIN says
  // its queue is full: sergate runs but does not take its clients.
  if (::connect(fd.get(), address.get(), address.size()) != 0) {
    answer.result = errno == EAGAIN ? StatusResult::bad_reply : connect_error(errno);
    return answer;
  }
  const int64_t deadline = basics::monotonic_ms() + answer_deadline_ms;
  std::size_t sent = 0;
  while (sent < request.size()) {
    if (!basics::poll_until(fd.get(), POLLOUT, deadline)) {
      return answer;
    }
    const ssize_t n = ::send(fd.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno != EINTR && errno != EAGAIN) {
      // A daemon that ends as it is asked, or has ended since the connect.
      answer.result = StatusResult::not_running;
      return answer;
    }
    sent += n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  for (;;) {
    if (!basics::poll_until(fd.get(), POLLIN, deadline)) {
      return answer;
    }
    const ssize_t n =
        ::recv(fd.get(), answer.text.data() + answer.len, answer.text.size() - answer.len, 0);
    if (n == 0) {
      break;
    }
    if (n < 0 && errno != EINTR && errno != EAGAIN) {
      answer.result = errno == ECONNRESET ? StatusResult::not_running : StatusResult::bad_reply;
      return answer;
    }
    answer.len += n > 0 ? static_cast<std::size_t>(n) : 0;
    if (answer.len == answer.text.size()) {
      return answer;  // longer than any answer sergate gives
    }
  }
  answer.result = answer.view() == "refused=1\n" ? StatusResult::refused : StatusResult::ok;
  return answer;
}

}  // namespace

StatusResult read_status(GatewayStatus& status) {
  const Answer answer = ask("status\n");
  if (answer.result != StatusResult::ok) {
    return answer.result;
  }
  return parse_status_lines(answer.view(), status) ? StatusResult::ok : StatusResult::bad_reply;
}

StatusResult request_restart() {
  const Answer answer = ask("restart\n");
  if (answer.result != StatusResult::ok) {
    return answer.result;
  }
  return answer.view() == "restarting=1\n" ? StatusResult::ok : StatusResult::bad_reply;
}

}  // namespace gatestatus
