// The network engine's passes and its four modes. Each pass function returns
// how it ended; run_engine strings passes together and ends the process
// through env.stop when the engine stops.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine_env.h"
#include "engine_rules.h"
#include "wan_wait.h"

// A datagram is received into at most this many bytes: a longer one is cut.
constexpr std::size_t datagram_receive_size = 4096;
// A TCP receive asks for up to four such pieces at once. What is already
// waiting reaches the line as four receives back to back would bring it, the
// same bytes in the same order, at a quarter of the system calls.
constexpr std::size_t stream_piece_size = datagram_receive_size;
constexpr std::size_t stream_receive_size = 4 * stream_piece_size;
using ReceiveBuffer = std::array<uint8_t, stream_receive_size>;

// Passes until the engine stops; returns only when env.stop returns (tests).
void run_engine(EngineEnv& env);

// Server pass: closes what the last pass left, then the TCP or UDP server.
PassEnd run_server_pass(EngineEnv& env, ReceiveBuffer& buffer);
// Client pass: waits for the WAN, then the TCP or UDP client until stopped.
PassEnd run_client_pass(EngineEnv& env, WanWait& wan, ReceiveBuffer& buffer);

// Serves the TCP server's connected client until the data socket is gone.
void serve_tcp_client(EngineEnv& env, ReceiveBuffer& buffer);
// Serves the connected TCP data socket until it is gone; `server` chooses
// the server's or the client's rules and lines.
void serve_tcp_connection(EngineEnv& env, ReceiveBuffer& buffer, bool server);
// One cycle of the TCP client and of the UDP client.
void tcp_client_cycle(EngineEnv& env, ReceiveBuffer& buffer);
void udp_client_cycle(EngineEnv& env, ReceiveBuffer& buffer);

// Closes a TCP connection whose idle timeout has struck, `elapsed` seconds
// after its last receipt; `server` chooses what follows.
void close_idle(long elapsed, bool server);

// A write of network data to the serial port failed (the data is lost) or
// worked. A port that fails on every write (a hang-up, an adapter pulled out)
// is reported once per spell, with perror(text); a write that works again,
// after the port has been opened anew, ends the spell. Engine thread only.
void port_write_failed(const char* text);
void port_write_worked();
// Writes a datagram's bytes to the serial port (UDP modes), waiting for room
// while the process runs; a failure is reported as above.
void deliver_datagram(const uint8_t* bytes, int count);

// Whether a new data socket may still wait for the last one to be let go.
bool engine_may_wait();
// The process is stopping (terminate has begun) or the engine was told to
// stop: no new connection is made or accepted.
bool engine_stopping();
