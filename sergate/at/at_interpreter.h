// The AT command interpreter: one gathered line in, the reply bytes and a
// result out. What it reads (status record, version file) and where the
// reply goes come through AtEnvironment, so the decisions can be tested
// without a device.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "gateway_state.h"
#include "line_buffer.h"
#include "status_record.h"

class AtEnvironment {
 public:
  // The status record as it is now; called before each command segment.
  virtual const StatusRecord& fresh_status() = 0;
  // The version file's text into the zeroed buffer; the count, 0 or less
  // when it cannot be read.
  virtual int read_version(std::span<char, 128> buffer) = 0;
  // Sends reply bytes to the serial port: the whole reply at once, or parts
  // of at most 4096 bytes when it is longer.
  virtual void write_reply(std::span<const uint8_t> bytes) = 0;
  virtual void set_echo(int32_t value) = 0;
  // Debug print of a work buffer ("%s[%d]\n", its text, a newline).
  virtual void print_buf(const char* name, const LineBuffer& buffer) = 0;

 protected:
  ~AtEnvironment() = default;
};

struct AtSettings {
  uint16_t quiet = 0;
  uint16_t visible = 0;
};

// Results of interpret_at_line and parse_at_line.
inline constexpr int at_not_interpreted = 1;  // not an AT line, too short, or errors
inline constexpr int at_done = 2;             // interpreted without error
inline constexpr int at_empty = 3;            // nothing left once backspaces apply

// Interprets the line (ending in its terminator) of terminator class 1 to 4.
int interpret_at_line(std::span<const uint8_t> line, int line_class, AtSettings settings,
                      AtEnvironment& env);

// The serial loop's entry: interprets port->cmdbuf against the status record
// and "/etc/version.conf" and answers on port->fd.
int parse_at_line(PortInfo* port, int line_class);
