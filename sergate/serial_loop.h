// The serial input loop of the main thread: reads the port every 100 ms and
// serves it in data mode (a data socket is up) or command mode (AT lines).
#pragma once

// Runs until `running` is cleared.
void run_serial_loop();
