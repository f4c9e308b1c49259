#include "connection_rules.h"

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
  watch.read = !link.eof && !link.pending;
  watch.finish = !link.eof && link.pending && !link.peer_finished;
  watch.port = link.pending;
  watch.sends = link.server && link.peer_finished;
  watch.newcomer = link.server && link.peer_finished;
  watch.idle_deadline =
      link.socktimeout == 0 ? 0 : link.rxtime + static_cast<long>(link.socktimeout);
  if (link.peer_finished) {
    watch.grace_deadline_ms =
        link.last_move_ms + (link.line_draining ? line_drain_check_ms : link.grace_ms);
  }
  return watch;
}

LinkEnd take_in(LinkState& link, const Seen& seen, EngineClock now) {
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
  if (link.server && seen.newcomer) {
    return LinkEnd::replaced;
  }
  const bool delivered = link.eof && !link.pending;
  if (!link.server && delivered) {
    return LinkEnd::finished;
  }
  return now.ms - link.last_move_ms >= link.grace_ms ? LinkEnd::finished : LinkEnd::open;
}
