// Descriptors 0, 1 and 2 at start-up. A supervisor may start a program with
// standard input, output or error closed; the next file the program opens
// would then take that number, and a diagnostic meant for standard error
// would land in the serial port or a settings file. Each program calls this
// first, before it opens anything.
#pragma once

namespace standard_streams {

// Opens "/dev/null" on each of 0, 1 and 2 that is closed, leaving open ones
// alone. False when one could not be opened (0 to 2 may then still be free).
bool ensure_open();

}  // namespace standard_streams
