// The connection rules the "[Link]" section sets, on an injected clock: the
// idle timeout (0 never; optionally restarted by data sent to the peer) and
// the half-close grace.
#include <gtest/gtest.h>

#include "connection_rules.h"

namespace {

constexpr long t0 = 1000;  // uptime of the connection's set-up
constexpr int64_t ms0 = t0 * 1000;

// Uptime seconds round the millisecond clock up, so 1000001 ms reads as second 1001 and 1000000 ms
// as second 1000.
EngineClock at(int64_t ms) { return {static_cast<long>((ms + 999) / 1000), ms}; }

// A server link whose idle clock starts at t0, with the given timeout, whether data sent to the
// peer restarts the clock, and the half-close grace.
LinkState link_with(uint32_t timeout, bool counts_sent, int64_t grace_ms = half_close_grace_ms) {
  LinkState link;
  link.server = true;
  link.rxtime = t0;
  link.socktimeout = timeout;
  link.idle_counts_sent = counts_sent;
  link.grace_ms = grace_ms;
  return link;
}

Seen sent_at(long uptime) {
  Seen seen;
  seen.sent_uptime = uptime;
  return seen;
}

TEST(LinkTimingRules, IdleTimeout) {
  struct Row {
    const char* name;
    LinkState link;
    Seen seen;
    int64_t now_ms;
    LinkEnd end;
    long idle_deadline_after;  // of the wait that follows an open connection
  };
  // With sends counted, the deadline moves to the last send plus the timeout (1299 + 300 = 1599).
  // A send dated before t0 is ignored, and a timeout of 0 never closes.
  const Row rows[] = {
      {"0: a day without data stays open", link_with(0, false), Seen{}, ms0 + 86400000,
       LinkEnd::open, 0},
      {"0 with sends counted: never too", link_with(0, true), sent_at(t0 + 5), ms0 + 86400000,
       LinkEnd::open, 0},
      {"30 s: cut at 30 s", link_with(30, false), Seen{}, ms0 + 30000, LinkEnd::idle, 0},
      {"30 s: open at 29 s", link_with(30, false), Seen{}, ms0 + 29000, LinkEnd::open, t0 + 30},
      {"sends do not count by default: a reader is cut", link_with(300, false), sent_at(t0 + 299),
       ms0 + 300000, LinkEnd::idle, 0},
      {"sends counted: the last send restarts the clock", link_with(300, true), sent_at(t0 + 299),
       ms0 + 300000, LinkEnd::open, t0 + 299 + 300},
      {"sends counted, but the last one is 300 s old", link_with(300, true), sent_at(t0 + 1),
       ms0 + 301000, LinkEnd::idle, 0},
      {"a send before the connection began is not its activity", link_with(300, true),
       sent_at(t0 - 50), ms0 + 300000, LinkEnd::idle, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LinkState link = row.link;
    // Before anything is taken in, the idle deadline is t0 plus the timeout, or 0 when there is no
    // timeout.
    EXPECT_EQ(what_to_wait_for(link).idle_deadline,
              link.socktimeout == 0 ? 0 : t0 + static_cast<long>(link.socktimeout));
    EXPECT_EQ(take_in(link, row.seen, at(row.now_ms)), row.end);
    if (row.end == LinkEnd::open) {
      EXPECT_EQ(what_to_wait_for(link).idle_deadline, row.idle_deadline_after);
    }
  }
}

TEST(LinkTimingRules, HalfCloseGrace) {
  struct Row {
    const char* name;
    int64_t grace_ms;
    bool newcomer;
    int64_t now_ms;  // after the client finished at ms0
    LinkEnd end;
  };
  const Row rows[] = {
      {"3 s: a 1.2 s device still answers", 3000, false, ms0 + 1200, LinkEnd::open},
      {"3 s: over at 3 s", 3000, false, ms0 + 3000, LinkEnd::finished},
      {"3 s: a new client ends it at once", 3000, true, ms0 + 10, LinkEnd::replaced},
      {"60 s: open at 59.999 s", 60000, false, ms0 + 59999, LinkEnd::open},
      {"0: ends at the first look", 0, false, ms0, LinkEnd::finished},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LinkState link = link_with(0, false, row.grace_ms);
    Seen finishing;
    finishing.eof = true;
    // The peer finishes at ms0 - 1, which starts the grace period; a zero grace ends the link on
    // that same call.
    ASSERT_EQ(take_in(link, finishing, at(ms0 - 1)),
              row.grace_ms == 0 ? LinkEnd::finished : LinkEnd::open);
    if (row.grace_ms == 0) {
      continue;
    }
    // The grace deadline is the finishing time plus the grace, in milliseconds.
    EXPECT_EQ(what_to_wait_for(link).grace_deadline_ms, ms0 - 1 + row.grace_ms);
    Seen seen;
    seen.newcomer = row.newcomer;
    // Looking at now_ms - 1 puts the elapsed time since the finish at exactly now_ms - ms0, so
    // 3000 against a 3000 ms grace has finished while 59999 against 60000 is still open.
    EXPECT_EQ(take_in(link, seen, at(row.now_ms - 1)), row.end);
  }
}

}  // namespace
