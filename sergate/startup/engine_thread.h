// The network engine's thread and the daemon's real environment for it: the
// boot clock, waits that the stop signal ends, and terminate as the way out.
#pragma once

#include "engine_env.h"

EngineEnv& daemon_engine_env();

// The thread's body: runs the engine until the process ends.
void* pth_tcpip_tcp_run(void* arg);
