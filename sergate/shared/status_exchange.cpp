/*
 * Decides what each request is answered with and tracks each client slot as it moves from free to
 * reading, to writing and back to free. begin clears the slot and starts the request deadline.
 * received adds bytes and parses the whole buffer again each time. answer copies the reply and
 * starts the answer deadline, and sent advances until the slot ends. wait_ms folds the deadlines
 * of busy slots into one poll timeout.
 */
#include "status_exchange.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace status_socket {

Reply reply_to(gatestatus::StatusRequest request, bool same_user) {
  // Another user is refused whatever the request says.
  if (!same_user) {
    return Reply::refused;
  }
  switch (request) {
    case gatestatus::StatusRequest::status:
      return Reply::status;
    case gatestatus::StatusRequest::restart:
      return Reply::restarting;
    case gatestatus::StatusRequest::unknown:
      return Reply::unknown;
    case gatestatus::StatusRequest::partial:
      break;
  }
  // A partial request, or a value outside the enum, has nothing to answer yet.
  return Reply::none;
}

std::string_view reply_text(Reply reply) {
  switch (reply) {
    case Reply::restarting:
      return "restarting=1\n";
    case Reply::refused:
      return "refused=1\n";
    case Reply::unknown:
      return "error=unknown request\n";
    case Reply::status:
    case Reply::none:
      break;
  }
  // Empty text makes answer end the exchange at once.
  return {};
}

void Exchange::begin(int64_t now_ms) {
  *this = Exchange{};
  stage_ = Stage::reading;
  deadline_ms_ = now_ms + request_deadline_ms;
}

std::span<char> Exchange::room() { return std::span<char>{request_}.subspan(request_len_); }

gatestatus::StatusRequest Exchange::received(std::size_t n) {
  // The clamp keeps request_len_ within the buffer even when n exceeds the room that was offered.
  request_len_ = std::min(request_len_ + n, request_.size());
  // A full buffer without a newline reads as unknown, never as partial.
  return gatestatus::parse_status_request({request_.data(), request_len_});
}

void Exchange::answer(std::string_view text, int64_t now_ms) {
  // An answer longer than answer_ is cut to its size.
  const std::size_t n = std::min(text.size(), answer_.size());
  std::copy_n(text.begin(), n, answer_.begin());
  answer_len_ = n;
  sent_ = 0;
  // An empty answer returns the slot to free at once, so the caller sees no writing stage and
  // closes the client.
  if (n == 0) {
    end();
    return;
  }
  stage_ = Stage::writing;
  deadline_ms_ = now_ms + answer_deadline_ms;
}

std::string_view Exchange::unsent() const { return {answer_.data() + sent_, answer_len_ - sent_}; }

bool Exchange::sent(std::size_t n) {
  // The clamp keeps sent_ within answer_len_, so unsent never spans past the answer.
  sent_ = std::min(sent_ + n, answer_len_);
  if (sent_ < answer_len_) {
    return false;
  }
  end();
  return true;
}

int wait_ms(std::span<const Exchange> exchanges, int64_t other_deadline_ms, int64_t now_ms) {
  // 0 stands for "no deadline" all the way through.
  const int64_t nearest =
      std::accumulate(exchanges.begin(), exchanges.end(), std::max<int64_t>(other_deadline_ms, 0),
                      [](int64_t sofar, const Exchange& e) {
                        if (e.stage() == Exchange::Stage::free) {
                          return sofar;
                        }
                        // For example, with no other deadline and busy slots due at 1200 and 1100,
                        // sofar goes 0, then 1200, then 1100. Free slots are skipped, and a
                        // negative other deadline counts as none.
                        return sofar == 0 ? e.deadline_ms() : std::min(sofar, e.deadline_ms());
                      });
  if (nearest == 0) {
    return -1;
  }
  // If now is 1150 and nearest is 1100, the -50 clamps to 0, so poll returns at once and the
  // overdue slot expires. Long waits are capped at the int maximum.
  const int64_t left = std::clamp<int64_t>(nearest - now_ms, 0, std::numeric_limits<int>::max());
  return static_cast<int>(left);
}

}  // namespace status_socket
