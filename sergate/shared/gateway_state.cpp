/*
 * Defines the shared records and flags: running starts at 1, every other flag at 0.
 */
#include "gateway_state.h"

PortInfo port_info;
NetInfo net_info;
LinkSettings link_settings;

std::atomic<int32_t> running{1};
std::atomic<int32_t> verbose{0};
std::atomic<int32_t> echo{0};
std::atomic<uint32_t> wan_addr{0};
std::atomic<int32_t> net_state{0};
std::atomic<int32_t> check_wan_run{0};
