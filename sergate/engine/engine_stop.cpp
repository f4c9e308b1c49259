/*
 * Reads the shared running and net_state words; 0 in either means stopping.
 */
#include "engine_stop.h"

#include "gateway_state.h"

bool engine_may_wait() { return running.load() != 0; }

bool engine_stopping() { return running.load() == 0 || net_state.load() == 0; }
