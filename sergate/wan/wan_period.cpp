#include "wan_period.h"

#include "daemon_exports.h"
#include "gateway_state.h"

void WanMonitor::run() {
  start();
  while (probe_.keep_going()) {
    probe_.wait_period();
    period();
  }
}

void WanMonitor::start() {
  name_.fill('\0');
  no_address_ = 0;
  nret_ = probe_.lookup(name_.data(), static_cast<int>(name_.size()));
  if (verbose.load() != 0) {
    ORLUNE_printf("nret %d, pintfwan %s", nret_, name_.data());
  }
  check_wan_run.store(1);
}

void WanMonitor::period() {
  if (nret_ < 0) {
    ORLUNE_printf("Couldn't get WAN interface");
    nret_ = probe_.lookup(name_.data(), static_cast<int>(name_.size()));
    ORLUNE_printf("nret[%d] pintfwan %s", nret_, name_.data());
    return;
  }
  // No name to check, or an address that cannot be read (an interface with
  // no IPv4 address, or gone: a modem that came back under another name) is
  // no address, like 0.0.0.0: it counts towards the next lookup.
  const uint8_t up = name_[0] == '\0' ? 0 : probe_.has_ip(name_.data());
  port_info.wan_up.store(up);
  if (up == 1) {
    return;
  }
  ORLUNE_printf("WAN Interface is %s but it doesn't has IP", name_.data());
  // Periods with an address and periods spent looking up leave the count
  // alone: the sixth period without one since the last forced lookup forces
  // the next, in a row or not.
  if (++no_address_ >= no_address_limit) {
    no_address_ = 0;
    nret_ = -1;
  }
}
