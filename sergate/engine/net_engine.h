// The network engine: passes of the server or client modes, strung together
// until the engine stops. It owns every socket and writes network data to
// the serial port.
#pragma once

#include "engine_env.h"

// Passes until the engine stops; returns only when env.stop returns (tests).
void run_engine(EngineEnv& env);

// The process is stopping (terminate has begun) or the engine was told to
// stop: no new connection is made or accepted.
bool engine_stopping();
// Whether a new data socket may still wait for the last one to be let go.
bool engine_may_wait();
