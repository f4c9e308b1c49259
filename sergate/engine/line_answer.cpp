#include "line_answer.h"

#include <atomic>

#include "connection_rules.h"
#include "engine_wake.h"

namespace line_answer {
namespace {

// Bits 32-47: the connection owed; bits 0-31: the burst count at which its
// answer has ended. The deadline is a word of its own: it is set before the
// connection's data socket is closed and cleared before a new request is
// owed, so whoever sees the connection gone sees its deadline.
std::atomic<uint64_t> owed_word{0};
std::atomic<int64_t> owed_until{0};
std::atomic<uint32_t> burst_edges{0};

uint64_t pack(data_socket::Connection connection, uint32_t answer_end) {
  return (static_cast<uint64_t>(connection) << 32) | answer_end;
}

}  // namespace

void note_burst_edge() {
  burst_edges.fetch_add(1);
  note_send();
}

uint32_t bursts() { return burst_edges.load(); }

void request_written(data_socket::Connection connection, uint32_t bursts_before) {
  owed_until.store(0);
  owed_word.store(pack(connection, answer_end_after(bursts_before)));
}

void connection_ended(data_socket::Connection connection, int64_t until_ms) {
  if (static_cast<data_socket::Connection>(owed_word.load() >> 32) != connection) {
    return;  // the line owes this connection nothing
  }
  if (until_ms == 0) {
    owed_word.store(0);
  }
  owed_until.store(until_ms);
}

OwedAnswer owed() {
  const uint64_t word = owed_word.load();
  return {static_cast<data_socket::Connection>(word >> 32), static_cast<uint32_t>(word),
          owed_until.load()};
}

void forget() {
  owed_word.store(0);
  owed_until.store(0);
}

}  // namespace line_answer
