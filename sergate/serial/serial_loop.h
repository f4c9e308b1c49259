// The serial input loop of the main thread: waits on the port and serves
// what it reads in data mode (a data socket is up) or command mode (AT lines).
#pragma once

// Runs until `running` is cleared.
void run_serial_loop();
