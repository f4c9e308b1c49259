#include "stop_at_new_file.h"

#include <dlfcn.h>
#include <signal.h>
// Declares mkostemp, under its 64-bit name on a 32-bit build with 64-bit
// file offsets, so that the definition below takes that name too.
#include <stdlib.h>

namespace inifile_testing {

std::atomic<bool> stop_when_making_the_new_file{false};

}  // namespace inifile_testing

// The writers' calls to make their new file land here first, then go on to
// the C library's.
#ifdef __USE_FILE_OFFSET64
constexpr const char* real_mkostemp = "mkostemp64";
#else
constexpr const char* real_mkostemp = "mkostemp";
#endif
extern "C" int mkostemp(char* name, int flags) {
  if (inifile_testing::stop_when_making_the_new_file.exchange(false)) {
    ::raise(SIGSTOP);
  }
  static auto* const real = reinterpret_cast<int (*)(char*, int)>(dlsym(RTLD_NEXT, real_mkostemp));
  return real(name, flags);
}
