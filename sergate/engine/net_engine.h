// The network engine: passes of the server or client modes, strung together
// until the engine stops. It makes, reads and ends the connections (the
// listening socket and the data socket) and writes network data to the
// serial port. The data socket is shared (data_socket.h): the serial loop
// sends serial data on it, and terminate, on the signal thread, closes it.
#pragma once

#include "engine_env.h"

// Passes until the engine stops; returns only when env.stop returns (tests).
void run_engine(EngineEnv& env);
