// A test hook for the settings writers: a writer child that sets the flag
// stops itself (SIGSTOP) when it makes its new file, right after it has
// locked and opened the old one, as a writer held up by a stalled flash or a
// debugger would.
//
// The hook is a definition of mkostemp in the test program (the program's own
// definition wins over the C library's) that then goes on to the C library's.
// Link the OBJECT library stop_at_new_file into the test program, so that the
// definition is always part of it.
#pragma once

#include <atomic>

namespace inifile_testing {

extern std::atomic<bool> stop_when_making_the_new_file;

}  // namespace inifile_testing
