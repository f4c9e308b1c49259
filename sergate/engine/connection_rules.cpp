#include "connection_rules.h"

#include <algorithm>

#include "engine_rules.h"

Watch what_to_wait_for(const LinkState& link) {
  Watch watch;
  if (link.failed) {
    // Only the line's room is waited for; the kernel's bytes are read
    // without a wait. No newcomer and no idle timeout end this.
    watch.socket = false;
    watch.port = link.pending;
    watch.grace_deadline_ms = link.last_move_ms + link.grace_ms;
    return watch;
  }
  // A socket read to its end has only a failure left to show (always
  // reported); while the line is full the socket is not read, but a peer
  // that finishes meanwhile is seen all the same.
  // While the line still gives an ended connection's answer, this one's
  // bytes wait in the kernel (a reset or a failure is still seen).
  watch.read = !link.eof && !link.pending && !link.line_held;
  watch.finish = !link.eof && link.pending && !link.peer_finished;
  watch.port = link.pending;
  // The serial loop's sends, and the end of each burst it reads, say that
  // a finished client is still answered, or that the line is free.
  watch.sends = link.server && (link.peer_finished || link.line_held);
  watch.newcomer = link.server && link.peer_finished && !link.newcomer_waiting;
  watch.idle_deadline =
      link.socktimeout == 0 ? 0 : link.rxtime + static_cast<long>(link.socktimeout);
  if (link.peer_finished) {
    watch.grace_deadline_ms =
        link.last_move_ms + (link.line_draining ? line_drain_check_ms : link.grace_ms);
  }
  if (link.newcomer_waiting) {
    // A device that talks on without a pause keeps a newcomer waiting one
    // grace at most.
    watch.grace_deadline_ms =
        std::min(watch.grace_deadline_ms, link.newcomer_since_ms + link.grace_ms);
  }
  if (link.line_held &&
      (watch.grace_deadline_ms == 0 || link.held_until_ms < watch.grace_deadline_ms)) {
    watch.grace_deadline_ms = link.held_until_ms;
  }
  return watch;
}

LinkEnd take_in(LinkState& link, const Seen& seen, EngineClock now) {
  link.answer_owed = seen.answer_owed;
  link.line_held = seen.line_held;
  link.held_until_ms = seen.held_until_ms;
  if (seen.failed && !link.failed) {
    link.failed = true;
    link.last_move_ms = now.ms;
  }
  if (link.failed) {
    // What is not pending after a look at a failed socket, the kernel no
    // longer holds either: the look reads on until the line is full.
    link.pending = seen.pending;
    if (seen.moved) {
      link.last_move_ms = now.ms;
    }
    return !link.pending || now.ms - link.last_move_ms >= link.grace_ms ? LinkEnd::lost
                                                                        : LinkEnd::open;
  }
  link.pending = seen.pending;
  link.eof = link.eof || seen.eof;
  if ((seen.peer_finished || seen.eof) && !link.peer_finished) {
    link.peer_finished = true;
    link.last_move_ms = now.ms;
  }
  link.line_draining = seen.line_draining;
  if (seen.moved || seen.line_draining) {
    link.last_move_ms = now.ms;
  }
  if (link.idle_counts_sent && seen.sent_uptime > link.rxtime) {
    link.rxtime = seen.sent_uptime;
  }
  if (seen.received) {
    link.rxtime = now.uptime;  // only a receipt restarts the idle clock
  } else if (link.socktimeout != 0 &&
             idle_check(now.uptime, link.rxtime, link.socktimeout).expired) {
    return LinkEnd::idle;
  }
  if (!link.peer_finished) {
    return LinkEnd::open;
  }
  if (link.server && seen.newcomer && !link.newcomer_waiting) {
    link.newcomer_waiting = true;
    link.newcomer_since_ms = now.ms;
  }
  const bool grace_over = now.ms - link.last_move_ms >= link.grace_ms;
  if (link.newcomer_waiting &&
      (!link.answer_owed || grace_over || now.ms - link.newcomer_since_ms >= link.grace_ms)) {
    return LinkEnd::replaced;
  }
  const bool delivered = link.eof && !link.pending;
  if (!link.server && delivered) {
    return LinkEnd::finished;
  }
  return grace_over ? LinkEnd::finished : LinkEnd::open;
}

int64_t owed_after_end(const LinkState& link, int64_t now_ms) {
  return link.server && link.answer_owed ? now_ms + link.grace_ms : 0;
}

uint32_t answer_end_after(uint32_t bursts) { return bursts + 2 + (bursts & 1U); }

bool answer_pending(const OwedAnswer& owed, uint32_t bursts) {
  // The count wraps: compare by the distance.
  return owed.connection != 0 && static_cast<int32_t>(bursts - owed.answer_end) < 0;
}

bool line_held_elsewhere(const OwedAnswer& owed, data_socket::Connection connection,
                         uint32_t bursts, int64_t now_ms) {
  return owed.connection != connection && owed.until_ms != 0 && now_ms < owed.until_ms &&
         answer_pending(owed, bursts);
}

void look_at_line(Seen& seen, const OwedAnswer& owed, data_socket::Connection connection,
                  uint32_t bursts, int64_t now_ms) {
  seen.answer_owed = owed.connection == connection && answer_pending(owed, bursts);
  seen.line_held = line_held_elsewhere(owed, connection, bursts, now_ms);
  seen.held_until_ms = seen.line_held ? owed.until_ms : 0;
}
