// What the serial line itself loses: bytes the UART or the kernel's tty
// buffer had no room for, framing and parity errors, breaks. The port's
// driver counts them (TIOCGICOUNT); the serial loop reads the counters when
// a burst of input has ended (it is awake then anyway) and logs a spell of
// losses once, with its counts.
#pragma once

#include <cstdint>

#include "status_counters.h"

struct LineErrorCounts {
  uint32_t overrun = 0;         // the UART's own buffer overran
  uint32_t buffer_overrun = 0;  // the kernel's tty buffer was full
  uint32_t framing = 0;
  uint32_t parity = 0;
  uint32_t breaks = 0;
};

// The counters of `fd`; false when the port has none (a pseudo-terminal, a
// USB adapter without them) or the call fails.
bool read_line_errors(int fd, LineErrorCounts& counts);

// Where the counters come from: the port's driver in the serial loop, a
// script in tests.
class LineCounters {
 public:
  // False when the port has none or they cannot be read.
  virtual bool read(LineErrorCounts& counts) = 0;

 protected:
  ~LineCounters() = default;
};

// Turns readings into reports: the first reading is the baseline; a reading
// that shows new losses after one that showed none begins a spell and is
// reported; further losses in the same spell are not.
class LineErrorWatch {
 public:
  // True when `now` begins a spell; `rise` then holds the new losses.
  bool take_in(const LineErrorCounts& now, LineErrorCounts& rise);

 private:
  bool have_baseline_ = false;
  bool in_spell_ = false;
  LineErrorCounts last_;
};

// Reads the counters of the port when a burst has ended and logs the first
// reading of a spell of losses. A port without counters is not asked again
// until it is opened anew (reset()).
class LineErrorReport {
 public:
  void check(LineCounters& counters);
  void reset();

 private:
  // The status socket's counters: the rises since start.
  void publish(const LineErrorCounts& now);

  LineErrorWatch watch_;
  bool unsupported_ = false;
  bool have_base_ = false;
  LineErrorCounts base_;
  LineErrorCounts last_;
  gateway_status::LineErrors carried_;
};
