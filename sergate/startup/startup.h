// Start-up of sergate, from the end of option parsing to the serial loop,
// and the program's end when the loop returns.
#pragma once

// Brings the gateway up in its fixed order, serves the serial line and
// returns the exit status. `program` is the invocation name for the usage text.
int run_gateway(const char* program);
