// sergate's command line: any argument vector (the input split at NUL bytes
// into arguments). Whatever it holds, the parser stops cleanly, a run only
// goes on with values in their ranges, the port name stays a terminated
// string, the arguments themselves are not written to, and a second parse of
// the same vector decides the same (getopt's scan is restarted each time).
#include <getopt.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command_line.h"
#include "fuzz_check.h"
#include "orlune.h"

namespace {

constexpr std::size_t max_args = 64;

struct Arguments {
  explicit Arguments(const std::vector<std::string>& texts) : storage(texts) {
    for (std::string& text : storage) {
      pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
  }
  std::vector<std::string> storage;
  std::vector<char*> pointers;
};

bool same(const CommandLine& a, const CommandLine& b) {
  return a.portname == b.portname && a.baudrate == b.baudrate && a.data == b.data &&
         a.parity == b.parity && a.stop == b.stop && a.flow == b.flow && a.verbose == b.verbose;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::vector<std::string> texts{"sergate"};
  const std::string input(reinterpret_cast<const char*>(data), size);
  for (std::size_t start = 0; start <= input.size() && texts.size() < max_args;) {
    const std::size_t end = std::min(input.find('\0', start), input.size());
    texts.push_back(input.substr(start, end - start));
    start = end + 1;
  }
  opterr = 0;  // getopt's own complaints would only fill the terminal

  Arguments first{texts};
  CommandLine line;
  const CommandLineAction action =
      parse_command_line(static_cast<int>(texts.size()), first.pointers.data(), getbaudrate, line);
  FUZZ_CHECK(action == CommandLineAction::run || action == CommandLineAction::help ||
             action == CommandLineAction::invalid);
  FUZZ_CHECK(std::memchr(line.portname.data(), '\0', line.portname.size()) != nullptr);
  if (action == CommandLineAction::run) {
    FUZZ_CHECK(line.data == 0 || (line.data >= 5 && line.data <= 8));
    FUZZ_CHECK(line.parity <= 2);
    FUZZ_CHECK(line.stop <= 2);
    FUZZ_CHECK(line.flow <= 2);
  }
  // getopt may reorder the vector, but every argument is still there, unchanged.
  std::vector<std::string> seen(first.pointers.begin(), first.pointers.end() - 1);
  std::vector<std::string> given = texts;
  std::sort(seen.begin(), seen.end());
  std::sort(given.begin(), given.end());
  FUZZ_CHECK(seen == given);

  Arguments second{texts};
  CommandLine again;
  FUZZ_CHECK(parse_command_line(static_cast<int>(texts.size()), second.pointers.data(), getbaudrate,
                                again) == action);
  FUZZ_CHECK(same(line, again));

  if (action != CommandLineAction::run) {
    // What main prints then, here into nothing.
    static FILE* const nowhere = std::fopen("/dev/null", "w");
    print_usage(nowhere, texts[0].c_str());
  }
  return 0;
}
