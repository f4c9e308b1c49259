// The Modbus gateway's counts, handed to the status record: the gateway
// (main thread) publishes them after each round of work; the status thread
// reads them when asked.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "gateway_queue.h"

namespace modbus_status {

void master_joined(std::size_t slot, const sockaddr_in& peer);
void master_left(std::size_t slot);
// `malformed`: connections ended for a malformed header.
void publish(const modbus::GatewayQueue& queue, std::size_t masters, uint32_t malformed);

}  // namespace modbus_status
