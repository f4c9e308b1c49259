// The harnesses' ORLUNE_printf: formats each diagnostic like the daemons do,
// so a bad format or argument is still caught by the sanitizers, but writes
// nothing, so that millions of runs are not spent on the terminal.
#include <array>
#include <cstdarg>
#include <cstdio>

#include "daemon_exports.h"

extern "C" void ORLUNE_printf(const char* format, ...) {
  std::array<char, 4096> line{};
  va_list args;
  va_start(args, format);
  (void)std::vsnprintf(line.data(), line.size(), format, args);
  va_end(args);
}
