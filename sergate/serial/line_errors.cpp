#include "line_errors.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

#include "daemon_exports.h"

bool read_line_errors(int fd, LineErrorCounts& counts) {
  serial_icounter_struct icount{};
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
  const bool baseline = !have_baseline_;
  have_baseline_ = true;
  last_ = now;
  const bool lost = rise.overrun != 0 || rise.buffer_overrun != 0 || rise.framing != 0 ||
                    rise.parity != 0 || rise.breaks != 0;
  if (baseline) {
    return false;
  }
  const bool begins = lost && !in_spell_;
  in_spell_ = lost;
  return begins;
}

void LineErrorReport::check(int fd) {
  if (unsupported_) {
    return;
  }
  LineErrorCounts now;
  if (!read_line_errors(fd, now)) {
    unsupported_ = true;
    return;
  }
  LineErrorCounts rise;
  if (watch_.take_in(now, rise)) {
    ORLUNE_printf(
        "Serial line lost data: %u UART overruns, %u tty buffer overruns, %u framing errors, "
        "%u parity errors, %u breaks",
        rise.overrun, rise.buffer_overrun, rise.framing, rise.parity, rise.breaks);
  }
}

void LineErrorReport::reset() {
  watch_ = {};
  unsupported_ = false;
}
