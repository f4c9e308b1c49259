// Thin wrappers around the socket calls of the network engine.
#pragma once

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <utility>

#include "unique_fd.h"

// The first IPv4 address of a host name or dotted address (getaddrinfo,
// IPv4 only; safe in threads). False when it does not resolve.
bool resolve_ipv4(const char* name, int socktype, in_addr& address);

// Waits until the descriptor is readable (or writable), at most `timeout_ms`.
// Above 0: ready; 0: the wait ran out; below 0: it failed (errno set).
int wait_readable(int fd, int timeout_ms);
int wait_writable(int fd, int timeout_ms);

// True when the peer of a connected TCP socket has finished sending: its
// end (FIN, or a reset) has come, whatever data is still unread before it.
bool finished_sending(int fd);

// SO_REUSEADDR on; a failure is reported and otherwise ignored.
void set_reuse_address(int fd);

// A TCP data socket notices a peer that is gone without a word (a cellular
// link lost, a host switched off) within about a minute, whatever the idle
// timeout says: keepalive probes after 15 s of silence, every 5 s, and a
// 45 s bound on data (or probes) the peer does not acknowledge. The kernel
// then fails the socket with ETIMEDOUT. A failure is reported and otherwise
// ignored.
constexpr int keepalive_idle_s = 15;
constexpr int keepalive_interval_s = 5;
constexpr int keepalive_count = 6;
constexpr unsigned user_timeout_ms = 45000;
void set_peer_liveness(int fd);

// Dotted-decimal text of an IPv4 address (network order).
std::array<char, 16> dotted(in_addr address);

// The TCP client's connection to `name`:`port`, given up after this long.
constexpr int connect_timeout_ms = 5010;
// Fills net_info's server_addr (the server) and client_addr (any address,
// port 0). The connected socket, non-blocking like every data socket, or -1.
// A stop of the process (the stop signal, running cleared) gives up the
// attempt at once.
int connect_with_timeout(const char* name, uint16_t port);
