// The command line of sergate: -h -i -b -d -p -s -f -v and their long forms.
// The serial values are checked here, but the "Serial" settings record that
// start-up applies afterwards decides them; -i, -v and -h are what last.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

enum class CommandLineAction {
  run,      // go on with start-up
  help,     // -h: usage on standard output, exit 0
  invalid,  // a value out of range: usage on standard error, exit 1
};

struct CommandLine {
  std::array<char, 32> portname{"/dev/ttyS0"};
  int32_t baudrate = 0;  // termios speed code from getbaudrate
  uint16_t data = 0;
  uint16_t parity = 0;
  uint16_t stop = 0;
  uint16_t flow = 0;
  bool verbose = false;
};

// Turns a rate text into a speed code, 0 when invalid (getbaudrate on the device).
using BaudLookup = int (*)(const char* rate);

// Reads the options in order with getopt_long and stops at the first -h or
// invalid value. Unknown options are skipped after getopt's own complaint.
CommandLineAction parse_command_line(int argc, char** argv, BaudLookup baud_lookup,
                                     CommandLine& out);

void print_usage(FILE* stream, const char* program);
