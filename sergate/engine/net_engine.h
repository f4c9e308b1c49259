// The network engine: passes of the server or client modes, strung together
// until the engine stops. It owns every socket and writes network data to
// the serial port.
#pragma once

#include "engine_env.h"

// Passes until the engine stops; returns only when env.stop returns (tests).
void run_engine(EngineEnv& env);
