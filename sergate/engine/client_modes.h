// The client modes: once the WAN has an address, a TCP client that connects
// to the configured server and reconnects every 10 seconds, or a UDP client
// that opens one datagram socket towards it for the life of the process.
#pragma once

#include "engine_env.h"
#include "engine_rules.h"
#include "receive_buffer.h"
#include "wan_wait.h"

// Client pass: waits for the WAN, then the TCP or UDP client until stopped.
PassEnd run_client_pass(EngineEnv& env, WanWait& wan, ReceiveBuffer& buffer);

// One cycle of the TCP client: serves its connection until it ends, or makes
// the next attempt after the pause; and one cycle of the UDP client.
void tcp_client_cycle(EngineEnv& env, ReceiveBuffer& buffer);
void udp_client_cycle(EngineEnv& env, ReceiveBuffer& buffer);
