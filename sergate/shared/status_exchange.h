// The status socket's decisions, as plain steps: what a request gets for an
// answer, where one client's exchange stands (its request read so far, its
// answer sent so far, its deadline) and how long the status thread may wait.
// The thread around them (status_socket.cpp) only waits, reads and writes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "gateway_status_lines.h"

namespace status_socket {

// How long a client may take to send its request, and to take the answer.
constexpr int request_deadline_ms = 200;
constexpr int answer_deadline_ms = 200;
// Clients served at once: a few silent ones each hold a slot for a deadline
// at most, and the next knock waits in the listen queue meanwhile.
constexpr std::size_t most_clients = 4;

// What to answer.
enum class Reply {
  status,      // the status lines
  restarting,  // "restarting=1", then sergate ends as on SIGTERM
  refused,     // "refused=1": another user
  unknown,     // "error=unknown request"
  none,        // no complete request before the deadline: close without a word
};
Reply reply_to(gatestatus::StatusRequest request, bool same_user);

// The fixed text of a reply ("" for status, whose lines are gathered, and
// for none).
std::string_view reply_text(Reply reply);

// One client, from its accept to its close.
class Exchange {
 public:
  enum class Stage { free, reading, writing };

  // A client accepted at `now_ms`: its request is read until the deadline.
  void begin(int64_t now_ms);
  // Where the next receive puts its bytes.
  std::span<char> room();
  // `n` bytes arrived in room(): the request as far as it is known
  // (partial: read on).
  gatestatus::StatusRequest received(std::size_t n);
  // The answer to send, copied, until the deadline from `now_ms`; an empty
  // answer ends the exchange.
  void answer(std::string_view text, int64_t now_ms);
  [[nodiscard]] std::string_view unsent() const;
  // `n` more bytes of the answer went out; true when it all has (the
  // exchange is then over).
  bool sent(std::size_t n);
  // The client is closed: the slot is free for the next one.
  void end() { *this = Exchange{}; }

  [[nodiscard]] Stage stage() const { return stage_; }
  [[nodiscard]] bool expired(int64_t now_ms) const {
    return stage_ != Stage::free && now_ms >= deadline_ms_;
  }
  [[nodiscard]] int64_t deadline_ms() const { return deadline_ms_; }

 private:
  Stage stage_ = Stage::free;
  int64_t deadline_ms_ = 0;
  std::array<char, gatestatus::status_request_max> request_{};
  std::size_t request_len_ = 0;
  std::array<char, gatestatus::status_answer_max> answer_{};
  std::size_t answer_len_ = 0;
  std::size_t sent_ = 0;
};

// How long the status thread's next wait lasts: until the nearest deadline of
// a busy exchange or `other_deadline_ms` (0: none), or -1 (forever) when
// nothing is pending, so that an idle gateway never wakes for it.
int wait_ms(std::span<const Exchange> exchanges, int64_t other_deadline_ms, int64_t now_ms);

}  // namespace status_socket
