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

// SO_REUSEADDR on; a failure is reported and otherwise ignored.
void set_reuse_address(int fd);

// Dotted-decimal text of an IPv4 address (network order).
std::array<char, 16> dotted(in_addr address);

// The TCP client's connection to `name`:`port`, at most 501 waits of 10 ms.
// Fills net_info's server_addr (the server) and client_addr (any address,
// port 0). The connected socket in blocking mode, or -1.
int connect_with_timeout(const char* name, uint16_t port);
