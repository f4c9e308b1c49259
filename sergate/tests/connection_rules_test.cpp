// The decisions of one TCP connection, on an injected clock: what each wait
// watches, and when a connection ends and how.
#include "connection_rules.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace {

constexpr long t0 = 1000;  // uptime of the connection's set-up
// The same moment in milliseconds, 1,000,000.
constexpr int64_t ms0 = t0 * 1000;

// A connection still sending whose last receipt was at t0, with a 300 s idle timeout, so every
// Watch below has idle_deadline 1300.
LinkState sending(bool server) {
  LinkState link;
  link.server = server;
  link.rxtime = t0;
  link.socktimeout = 300;
  return link;
}

// A connection whose peer finished sending at at_ms. last_move_ms starts the half-close grace from
// there; eof says whether the stream was read to its end and pending whether the line still holds
// bytes.
LinkState finished(bool server, int64_t at_ms, bool eof = true, bool pending = false) {
  LinkState link = sending(server);
  link.peer_finished = true;
  link.eof = eof;
  link.pending = pending;
  link.last_move_ms = at_ms;
  return link;
}

// Rounds milliseconds up to whole seconds of uptime. ms0 + 299000 is second 1299, but ms0 + 299001
// is already second 1300, the idle deadline, which is why one millisecond separates the quiet and
// idle rows below.
EngineClock at(int64_t ms) { return {static_cast<long>((ms + 999) / 1000), ms}; }

// Read off the rows: a sending connection only reads, and a full line stops reading and watches
// the port instead. A server whose client finished watches sends and newcomers. The grace deadline
// is last_move_ms plus half_close_grace_ms unless a drain check, a hold or a waiting newcomer sets
// it instead.
TEST(ConnectionRules, WhatEachWaitWatches) {
  struct Row {
    const char* name;
    LinkState link;
    bool read, finish, port, sends, newcomer;
    int64_t grace_deadline_ms;
  };
  LinkState pending = sending(true);
  pending.pending = true;
  LinkState draining = finished(true, ms0);
  draining.line_draining = true;
  LinkState held = sending(true);
  held.line_held = true;
  held.held_until_ms = ms0 + 700;
  LinkState newcomer_waits = finished(true, ms0 + 900);  // the answer still moving
  newcomer_waits.newcomer_waiting = true;
  // The newcomer has waited since ms0 + 300, so its cap of ms0 + 300 + grace replaces the ms0 +
  // 900 + grace of the still moving answer.
  newcomer_waits.newcomer_since_ms = ms0 + 300;
  const Row rows[] = {
      {"sending", sending(true), true, false, false, false, false, 0},
      {"line full", pending, false, true, true, false, false, 0},
      {"server, client finished", finished(true, ms0 + 5000), false, false, false, true, true,
       ms0 + 5000 + half_close_grace_ms},
      {"server, finished, line full", finished(true, ms0, false, true), false, false, true, true,
       true, ms0 + half_close_grace_ms},
      {"client, server finished", finished(false, ms0), false, false, false, false, false,
       ms0 + half_close_grace_ms},
      {"server, client's bytes still on the wire", draining, false, false, false, true, true,
       ms0 + line_drain_check_ms},
      {"line still answering an ended client", held, false, false, false, true, false, ms0 + 700},
      {"a newcomer waits for the answer, a grace at most", newcomer_waits, false, false, false,
       true, false, ms0 + 300 + half_close_grace_ms},
  };
  for (const Row& row : rows) {
    const Watch watch = what_to_wait_for(row.link);
    EXPECT_EQ(watch.read, row.read) << row.name;
    EXPECT_EQ(watch.finish, row.finish) << row.name;
    EXPECT_EQ(watch.port, row.port) << row.name;
    EXPECT_EQ(watch.sends, row.sends) << row.name;
    EXPECT_EQ(watch.newcomer, row.newcomer) << row.name;
    EXPECT_EQ(watch.idle_deadline, t0 + 300) << row.name;
    EXPECT_EQ(watch.grace_deadline_ms, row.grace_deadline_ms) << row.name;
  }
}

// Deadlines are inclusive: a grace from ms0 ends the connection at ms0 + half_close_grace_ms, and
// a receipt or move seen at the deadline keeps it open. Newcomers replace only a server connection
// whose client has finished. A client side ends finished on eof once the line has taken every
// byte, or has stalled for a grace.
TEST(ConnectionRules, WhenAConnectionEnds) {
  struct Row {
    const char* name;
    LinkState link;
    Seen seen;
    int64_t now_ms;
    LinkEnd end;
  };
  Seen nothing;
  Seen failed;
  failed.failed = true;
  Seen received;
  received.received = true;
  Seen newcomer;
  newcomer.newcomer = true;
  Seen moved;
  moved.moved = true;
  Seen eof;
  eof.eof = true;
  Seen eof_pending = eof;
  eof_pending.pending = true;
  Seen draining;
  draining.line_draining = true;
  Seen owed_moving;
  owed_moving.answer_owed = true;
  owed_moving.moved = true;
  // The answer is owed and still moving, yet the newcomer that arrived at ms0 replaces the
  // connection once it has waited a full grace.
  LinkState streaming = finished(true, ms0);
  streaming.newcomer_waiting = true;
  streaming.newcomer_since_ms = ms0;
  // In the last row the grace from ms0 + 299000 has not run out, but the idle deadline, second
  // 1300, is reached at ms0 + 299001 and wins.
  const Row rows[] = {
      {"sending, quiet", sending(true), nothing, ms0 + 299000, LinkEnd::open},
      {"sending, idle timeout", sending(true), nothing, ms0 + 299001, LinkEnd::idle},
      {"a receipt at the timeout", sending(true), received, ms0 + 299001, LinkEnd::open},
      {"reset", sending(true), failed, ms0 + 1, LinkEnd::lost},
      {"a newcomer while the client sends", sending(true), newcomer, ms0 + 1, LinkEnd::open},
      {"server, newcomer after the client finished", finished(true, ms0 + 10), newcomer, ms0 + 20,
       LinkEnd::replaced},
      {"server, answer may still come", finished(true, ms0), nothing, ms0 + half_close_grace_ms - 1,
       LinkEnd::open},
      {"server, grace over", finished(true, ms0), nothing, ms0 + half_close_grace_ms,
       LinkEnd::finished},
      {"server, answer going out", finished(true, ms0), moved, ms0 + half_close_grace_ms,
       LinkEnd::open},
      {"server, request still on the wire", finished(true, ms0), draining,
       ms0 + half_close_grace_ms, LinkEnd::open},
      {"server, finished now", sending(true), eof, ms0 + 5, LinkEnd::open},
      {"client, server finished, all delivered", sending(false), eof, ms0 + 5, LinkEnd::finished},
      {"client, line still taking", sending(false), eof_pending, ms0 + 5, LinkEnd::open},
      {"client, line stalled", finished(false, ms0, true, true), eof_pending,
       ms0 + half_close_grace_ms, LinkEnd::finished},
      {"client, newcomers are the server's", finished(false, ms0, false), newcomer, ms0 + 5,
       LinkEnd::open},
      {"a device that never pauses keeps a newcomer a grace at most", streaming, owed_moving,
       ms0 + half_close_grace_ms, LinkEnd::replaced},
      {"finished, idle timeout first", finished(true, ms0 + 299000), nothing, ms0 + 299001,
       LinkEnd::idle},
  };
  for (const Row& row : rows) {
    // Each row works on its own copy, since take_in updates the state it is given.
    LinkState link = row.link;
    EXPECT_EQ(take_in(link, row.seen, at(row.now_ms)), row.end) << row.name;
  }
}

TEST(ConnectionRules, WhatTheStateKeeps) {
  LinkState link = sending(true);
  Seen received;
  received.received = true;
  received.pending = true;
  take_in(link, received, at(ms0 + 42000));
  EXPECT_EQ(link.rxtime, t0 + 42);  // a receipt restarts the idle clock
  EXPECT_TRUE(link.pending);

  Seen finishing;
  finishing.peer_finished = true;
  take_in(link, finishing, at(ms0 + 50000));
  EXPECT_TRUE(link.peer_finished);
  EXPECT_FALSE(link.eof);  // not read to its end yet
  EXPECT_EQ(link.last_move_ms, ms0 + 50000);
  EXPECT_EQ(link.rxtime, t0 + 42);  // the end of sending is no receipt

  Seen moved;
  moved.moved = true;
  take_in(link, moved, at(ms0 + 50700));
  EXPECT_EQ(link.last_move_ms, ms0 + 50700);
  // pending follows the latest look, and this Seen left it false, so the move counts as the line
  // having emptied.
  EXPECT_FALSE(link.pending);
}

// A reset with bytes the kernel still holds: the connection lasts while the
// line takes them, whatever the idle clock, the grace or a newcomer say, and
// ends lost when they are all taken or the line has taken nothing for the
// grace. Each step is one wait and its look, on the injected clock.
TEST(ConnectionRules, AResetPeersBytesReachTheLineFirst) {
  struct Step {
    const char* name;
    bool failed, moved, pending, newcomer;
    int64_t now_ms;
    LinkEnd end;
    bool watch_port;
    int64_t grace_deadline_ms;
  };
  // Feeds the steps to one connection in order. After each step that leaves it open, checks that
  // the failed socket is not waited on, that newcomers and sends are ignored, that the idle clock
  // is off with deadline 0, and that the port is watched exactly while bytes remain.
  const auto walk = [](LinkState link, std::initializer_list<Step> steps) {
    for (const Step& step : steps) {
      Seen seen;
      seen.failed = step.failed;
      seen.moved = step.moved;
      seen.pending = step.pending;
      seen.newcomer = step.newcomer;
      EXPECT_EQ(take_in(link, seen, at(step.now_ms)), step.end) << step.name;
      if (step.end != LinkEnd::open) {
        continue;
      }
      const Watch watch = what_to_wait_for(link);
      EXPECT_FALSE(watch.socket) << step.name;  // always ready once failed: never waited for
      EXPECT_FALSE(watch.newcomer || watch.sends) << step.name;
      EXPECT_EQ(watch.idle_deadline, 0) << step.name;
      EXPECT_EQ(watch.port, step.watch_port) << step.name;
      EXPECT_EQ(watch.grace_deadline_ms, step.grace_deadline_ms) << step.name;
    }
  };
  // g runs from the line's last take: the "line stalls" step stops one millisecond short of it,
  // and the move at ms0 + 301500 + g pushes the deadline a further g.
  constexpr int64_t g = half_close_grace_ms;
  // Sending, the line full, at the idle timeout: the reset comes.
  walk(sending(true),
       {
           {"reset, line full", true, true, true, false, ms0 + 299500, LinkEnd::open, true,
            ms0 + 299500 + g},
           {"past the idle timeout", false, true, true, false, ms0 + 301000, LinkEnd::open, true,
            ms0 + 301000 + g},
           {"a newcomer waits", false, true, true, true, ms0 + 301500, LinkEnd::open, true,
            ms0 + 301500 + g},
           {"line stalls", false, false, true, false, ms0 + 301500 + g - 1, LinkEnd::open, true,
            ms0 + 301500 + g},
           {"line takes again", false, true, true, false, ms0 + 301500 + g, LinkEnd::open, true,
            ms0 + 301500 + 2 * g},
           {"all taken", false, true, false, false, ms0 + 302000 + g, LinkEnd::lost, false, 0},
       });
  // On the client side a line that never takes anything ends the connection lost exactly one grace
  // after the reset.
  walk(sending(false),
       {
           {"reset, line full", true, false, true, false, ms0 + 10, LinkEnd::open, true,
            ms0 + 10 + g},
           {"line never takes", false, false, true, false, ms0 + 10 + g, LinkEnd::lost, false, 0},
       });
  // A finished client reset later, all taken at the first look.
  walk(finished(true, ms0),
       {{"reset, nothing held", true, false, false, false, ms0 + 20, LinkEnd::lost, false, 0}});
}

// The burst count rises at each edge of a burst, so an even count is a quiet line and an odd one a
// burst in progress. A request written at 10 is answered by the burst from 11 to 12; one written
// at 11, mid-burst, waits for 13 to 14. The end is compared across wrap-around, so UINT32_MAX,
// odd, ends at 2.
TEST(ConnectionRules, WhenTheLinesAnswerHasEnded) {
  struct Row {
    const char* name;
    uint32_t written_at, bursts_now;
    bool pending;
  };
  const Row rows[] = {
      {"quiet line, nothing since", 10, 10, true},
      {"its answer has begun", 10, 11, true},
      {"its answer has ended", 10, 12, false},
      {"written during a burst: that burst is no answer", 11, 12, true},
      {"written during a burst: the next one is", 11, 14, false},
      {"the count wraps", UINT32_MAX, 2, false},
      {"the count wraps, answer still to come", UINT32_MAX - 1, UINT32_MAX, true},
  };
  for (const Row& row : rows) {
    // The answer counts as owed here; only its end, as answer_end_after computes it, is under
    // test.
    const OwedAnswer owed{7, answer_end_after(row.written_at), 0};
    EXPECT_EQ(answer_pending(owed, row.bursts_now), row.pending) << row.name;
  }
  EXPECT_FALSE(answer_pending(OwedAnswer{}, 0)) << "owed to nobody";
}

// Client A sent its request (written to the line at 0) and half-closed;
// the device answers in one burst at `answer_at` (ending with the packet
// end's 100 ms of silence); client B connects at `b_at`. Both connections and
// the serial side follow the rules, 10 ms a step.
struct Ordering {
  const char* name;
  int64_t answer_at;  // -1: the device never answers
  int64_t b_at;
  int64_t a_reset_at;     // -1: A keeps reading
  const char* answer_to;  // "A", "B", "dropped" or "commands"
  int64_t b_request_at;   // when B's first request reaches the line
};

struct OrderingResult {
  std::string answer_to = "nobody";
  int64_t b_request_at = -1;
};

// Steps both connections every 10 ms for 5 s. line_answer keeps shared state, so it is forgotten
// first and A's request is recorded at the current burst count. At answer_at the answer goes to A
// while A is open, else to B once B is up, else to the command side. It is dropped instead when
// line_held_elsewhere reports the line held for another connection, and the burst ends 100 ms
// later.
OrderingResult run(const Ordering& o) {
  constexpr data_socket::Connection a_number = 1;
  constexpr data_socket::Connection b_number = 2;
  line_answer::forget();
  line_answer::request_written(a_number, line_answer::bursts());
  LinkState a = finished(true, 0);
  LinkState b = sending(true);
  bool a_open = true;
  bool b_up = false;
  OrderingResult result;
  for (int64_t t = 0; t <= 5000; t += 10) {
    const EngineClock now{static_cast<long>(t / 1000), t};
    if (t == o.answer_at || t == o.answer_at + 100) {
      if (t == o.answer_at) {
        // 0 stands for no connection, so the answer would go to the command side.
        const data_socket::Connection up = a_open ? a_number : b_up ? b_number : 0;
        const bool held = line_held_elsewhere(line_answer::owed(), up, line_answer::bursts(), t);
        result.answer_to = held             ? "dropped"
                           : up == a_number ? "A"
                           : up == b_number ? "B"
                                            : "commands";
      }
      line_answer::note_burst_edge();
    }
    if (a_open) {
      Seen seen;
      look_at_line(seen, line_answer::owed(), a_number, line_answer::bursts(), t);
      seen.newcomer = t >= o.b_at;
      seen.failed = o.a_reset_at >= 0 && t >= o.a_reset_at;
      seen.moved = t == o.answer_at + 100;  // the answer went out to A
      if (take_in(a, seen, now) != LinkEnd::open) {
        // The owed state A leaves behind is recorded, so B's later looks at the line see whether
        // it is still held for A.
        line_answer::connection_ended(a_number, owed_after_end(a, t));
        a_open = false;
      }
    }
    // B is taken on only after A has closed, and stays up from then on.
    b_up = b_up || (!a_open && t >= o.b_at);
    if (b_up && result.b_request_at < 0) {
      Seen seen;
      look_at_line(seen, line_answer::owed(), b_number, line_answer::bursts(), t);
      take_in(b, seen, now);
      // B's request counts as sent on the first step in which B reads, that is, once nothing held
      // for A keeps it waiting.
      if (what_to_wait_for(b).read) {
        result.b_request_at = t;  // B's request is read and written to the line
        line_answer::request_written(b_number, line_answer::bursts());
      }
    }
  }
  return result;
}

TEST(ConnectionRules, AnAnswerGoesToTheConnectionThatAsked) {
  // With the answer at 500 its burst ends at 600, the step at which A is replaced and B reads, as
  // the first two rows expect; a B arriving at 700 finds the line free and reads at once.
  const Ordering rows[] = {
      {"B before the answer: waits for it", 500, 300, -1, "A", 600},
      {"B during the answer", 500, 550, -1, "A", 600},
      {"B after the answer: served at once", 500, 700, -1, "A", 700},
      {"A reset before its answer: dropped, B waits", 500, 300, 200, "dropped", 600},
      {"A reset, B after its answer: dropped, B at once", 500, 700, 200, "dropped", 700},
      {"no answer: B waits out A's grace, and one more", -1, 300, -1, "nobody", 2000},
      {"A's grace ran out first: dropped, B waits for it", 1500, 1200, -1, "dropped", 1600},
      {"the answer after A's grace and its hold: a command", 2100, 4000, -1, "commands", 4000},
  };
  for (const Ordering& row : rows) {
    const OrderingResult result = run(row);
    EXPECT_EQ(result.answer_to, row.answer_to) << row.name;
    EXPECT_EQ(result.b_request_at, row.b_request_at) << row.name;
  }
}

}  // namespace
