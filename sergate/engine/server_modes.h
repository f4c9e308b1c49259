// The server modes: a TCP server serving one client at a time, and a UDP
// server answering whoever sent the last datagram.
#pragma once

#include "engine_env.h"
#include "engine_rules.h"
#include "receive_buffer.h"

// Server pass: the TCP server (one client, served until it ends) or the UDP
// server. The TCP server's listening socket outlives a pass when its client
// had finished sending: the next pass lets in whoever is already waiting.
PassEnd run_server_pass(EngineEnv& env, ReceiveBuffer& buffer);
