#include "command_line.h"

#include <getopt.h>

#include <cstring>
#include <string_view>

#include "decimal_text.h"

namespace {

constexpr const char* short_options = "hi:b:d:p:s:f:v";

// Long-only options get codes outside the character range.
constexpr int engine_option = 256;

constexpr std::array<option, 10> long_options{{
    {"help", no_argument, nullptr, 'h'},
    {"interface", required_argument, nullptr, 'i'},
    {"baudrate", required_argument, nullptr, 'b'},
    {"data", required_argument, nullptr, 'd'},
    {"parity", required_argument, nullptr, 'p'},
    {"stop", required_argument, nullptr, 's'},
    {"flowcontrol", required_argument, nullptr, 'f'},
    {"verbose", no_argument, nullptr, 'v'},
    {"engine", required_argument, nullptr, engine_option},
    {nullptr, 0, nullptr, 0},
}};

// Values are read like atoi and kept in 16 bits before the range test.
bool read_in_range(const char* text, uint16_t low, uint16_t high, uint16_t& out) {
  out = static_cast<uint16_t>(decimal_prefix(text == nullptr ? "" : text));
  return out >= low && out <= high;
}

}  // namespace

CommandLineAction parse_command_line(int argc, char** argv, BaudLookup baud_lookup,
                                     CommandLine& out) {
  optind = 0;  // a full restart of getopt's scan, so the parser can run again
  for (;;) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): options are read before any thread starts
    const int opt = getopt_long(argc, argv, short_options, long_options.data(), nullptr);
    if (opt == -1) {
      return CommandLineAction::run;
    }
    bool valid = true;
    switch (opt) {
      case 'h':
        return CommandLineAction::help;
      case 'i': {
        // A path that does not fit is refused rather than cut to another device.
        const std::string_view path{optarg};
        valid = path.size() < out.portname.size();
        if (valid) {
          out.portname.fill('\0');
          std::memcpy(out.portname.data(), path.data(), path.size());
        }
        break;
      }
      case 'b':
        out.baudrate = baud_lookup(optarg);
        valid = out.baudrate != 0;
        break;
      case 'd':
        valid = read_in_range(optarg, 5, 8, out.data);
        break;
      case 'p':
        valid = read_in_range(optarg, 0, 2, out.parity);
        break;
      case 's':
        valid = read_in_range(optarg, 1, 2, out.stop);
        break;
      case 'f':
        valid = read_in_range(optarg, 0, 2, out.flow);
        break;
      case 'v':
        out.verbose = true;
        break;
      default:  // --engine, and unknown options getopt has complained about
        break;
    }
    if (!valid) {
      return CommandLineAction::invalid;
    }
  }
}

void print_usage(FILE* stream, const char* program) {
  (void)std::fprintf(stream,
                     "Usage: %s [options]\n\n"
                     "Options:\n"
                     "-h | --help          Print this message\n"
                     "-i | --interface     Interface of serial\n"
                     "-b | --baudrate      baudrate [1200, 2400, 4800, 9600, 19200, 38400, 57600, "
                     "115200]\n"
                     "-d | --data          data bit [5, 6, 7, 8]\n"
                     "-p | --parity        parity [1: even, 2: odd, 0: none]\n"
                     "-s | --stop          stop bit [1, 2]\n"
                     "-f | --flowcontrol   flow control [2: Xon/Xoff, 1: hardware, 0: none]\n"
                     "-v | --verbose          Verbose debug\n",
                     program);
}
