/*
 * Reads the driver's error counters through TIOCGICOUNT, turns successive readings into one log
 * line per spell of losses, and publishes totals counted from this start; reset carries those
 * totals across a reopened port, whose counters may start again.
 */
#include "line_errors.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

#include "daemon_exports.h"

bool read_line_errors(int fd, LineErrorCounts& counts) {
  serial_icounter_struct icount{};
  // A descriptor of 0 or below is treated as no port.
  if (fd <= 0 || ::ioctl(fd, TIOCGICOUNT, &icount) != 0) {
    return false;
  }
  counts.overrun = static_cast<uint32_t>(icount.overrun);
  counts.buffer_overrun = static_cast<uint32_t>(icount.buf_overrun);
  counts.framing = static_cast<uint32_t>(icount.frame);
  counts.parity = static_cast<uint32_t>(icount.parity);
  counts.breaks = static_cast<uint32_t>(icount.brk);
  return true;
}

bool LineErrorWatch::take_in(const LineErrorCounts& now, LineErrorCounts& rise) {
  // The counters only grow (and wrap): the differences are the new losses.
  rise.overrun = now.overrun - last_.overrun;
  rise.buffer_overrun = now.buffer_overrun - last_.buffer_overrun;
  rise.framing = now.framing - last_.framing;
  rise.parity = now.parity - last_.parity;
  rise.breaks = now.breaks - last_.breaks;
  // The first reading's rises are taken against zeros and thrown away; it only sets last_.
  const bool baseline = !have_baseline_;
  have_baseline_ = true;
  last_ = now;
  const bool lost = rise.overrun != 0 || rise.buffer_overrun != 0 || rise.framing != 0 ||
                    rise.parity != 0 || rise.breaks != 0;
  if (baseline) {
    return false;
  }
  // in_spell_ follows the latest reading, so one quiet reading ends a spell. Overruns read 3, 3,
  // 5, 7, 7, 9: 3 is the baseline, 5 begins a spell and is reported, 7 is not, the second 7 ends
  // it, 9 is reported again.
  const bool begins = lost && !in_spell_;
  in_spell_ = lost;
  return begins;
}

void LineErrorReport::check(LineCounters& counters) {
  if (unsupported_) {
    return;
  }
  LineErrorCounts now;
  if (!counters.read(now)) {
    unsupported_ = true;
    return;
  }
  publish(now);
  LineErrorCounts rise;
  if (watch_.take_in(now, rise)) {
    gateway_status::error_line(
        "Serial line lost data: %u UART overruns, %u tty buffer overruns, %u framing errors, "
        "%u parity errors, %u breaks",
        rise.overrun, rise.buffer_overrun, rise.framing, rise.parity, rise.breaks);
  }
}

void LineErrorReport::publish(const LineErrorCounts& now) {
  if (!have_base_) {
    base_ = now;  // the driver counts since boot: the first reading is this start's 0
    have_base_ = true;
  }
  // Each difference is taken in 32 bits so a wrap counts right, then added to what earlier ports
  // counted: base 10, now 25, carried 7 gives 22.
  const auto since = [](uint64_t carried, uint32_t now_count, uint32_t base_count) {
    return carried + static_cast<uint32_t>(now_count - base_count);
  };
  gateway_status::set_line_errors(
      {since(carried_.overruns, now.overrun, base_.overrun),
       since(carried_.buffer_overruns, now.buffer_overrun, base_.buffer_overrun),
       since(carried_.framing, now.framing, base_.framing),
       since(carried_.parity, now.parity, base_.parity),
       since(carried_.breaks, now.breaks, base_.breaks)});
  last_ = now;
}

void LineErrorReport::reset() {
  // A port opened anew may count from 0 again: what was counted so far is
  // carried over.
  if (have_base_) {
    carried_.overruns += static_cast<uint32_t>(last_.overrun - base_.overrun);
    carried_.buffer_overruns += static_cast<uint32_t>(last_.buffer_overrun - base_.buffer_overrun);
    carried_.framing += static_cast<uint32_t>(last_.framing - base_.framing);
    carried_.parity += static_cast<uint32_t>(last_.parity - base_.parity);
    carried_.breaks += static_cast<uint32_t>(last_.breaks - base_.breaks);
  }
  have_base_ = false;
  // The watch starts over too, so the new port's first reading is a baseline and is not reported.
  watch_ = {};
  unsupported_ = false;
}
