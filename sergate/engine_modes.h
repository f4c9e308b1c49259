// The network engine's passes and its four modes. Each pass returns what
// comes next; run_engine strings passes together and ends the process
// through env.stop when the engine stops.
#pragma once

#include "engine_env.h"
#include "engine_rules.h"
#include "receive_buffer.h"
#include "wan_wait.h"

// Passes until the engine stops; returns only when env.stop returns (tests).
void run_engine(EngineEnv& env);

// Server pass: the TCP server (one client, served until it ends) or the UDP
// server. The TCP server's listening socket outlives a pass when its client
// had finished sending: the next pass lets in whoever is already waiting.
PassEnd run_server_pass(EngineEnv& env, ReceiveBuffer& buffer);
// Client pass: waits for the WAN, then the TCP or UDP client until stopped.
PassEnd run_client_pass(EngineEnv& env, WanWait& wan, ReceiveBuffer& buffer);

// One cycle of the TCP client: serves its connection until it ends, or makes
// the next attempt after the pause; and one cycle of the UDP client.
void tcp_client_cycle(EngineEnv& env, ReceiveBuffer& buffer);
void udp_client_cycle(EngineEnv& env, ReceiveBuffer& buffer);

// The process is stopping (terminate has begun) or the engine was told to
// stop: no new connection is made or accepted.
bool engine_stopping();
// Whether a new data socket may still wait for the last one to be let go.
bool engine_may_wait();
