// A serial port that fails stays dead: once a read has met end of file or an
// error (a USB adapter pulled out, a hang-up), every later read fails the
// same way, even with the adapter back in. The serial loop then opens the
// port again, with the settings of the "Serial" record, at most once a
// second, until it is back. One line says the port failed, one that it is
// back.
#pragma once

#include <sys/types.h>

#include <cstdint>

// When to try again, on an injected clock (milliseconds, any origin).
class PortRecovery {
 public:
  static constexpr int64_t retry_ms = 1000;

  // A read failed: the port is dead from now on, and the first attempt to
  // open it again is due at once.
  void failed();
  [[nodiscard]] bool dead() const { return dead_; }
  // True when an attempt is due now; the attempt counts as made.
  bool attempt_due(int64_t now_ms);
  // Milliseconds until the next attempt is due; 0 when it is due now or the
  // port works.
  [[nodiscard]] int64_t ms_until_due(int64_t now_ms) const;
  // The port is open again.
  void back() { dead_ = false; }

 private:
  bool dead_ = false;
  bool tried_ = false;
  int64_t last_attempt_ms_ = 0;
};

// The line for a spell of failing reads, said once: "Serial port read fails:
// end of file" or "Serial port read fails: <error text>". A spurious wake-up
// (EAGAIN, EINTR) is no failure. Returns true when the read was a failure.
class ReadFailureReport {
 public:
  bool failed(ssize_t result, int error);
  void succeeded() { reported_ = false; }

 private:
  bool reported_ = false;
};

// Opens the port named by the record again and puts it on descriptor `fd`,
// which stays the serial port's number all along: the network engine, which
// writes to port_info.fd from its own thread, never sees a stale or reused
// number. True when the port is back.
bool reopen_serial_port(int fd);
