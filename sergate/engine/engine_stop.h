// Whether the network engine may go on: asked by the engine's loop
// (net_engine.cpp) and by each mode's own loops (server_modes.cpp,
// client_modes.cpp), below both.
#pragma once

// The process is stopping (terminate has begun) or the engine was told to
// stop: no new connection is made or accepted.
bool engine_stopping();
// Whether a new data socket may still wait for the last one to be let go.
bool engine_may_wait();
