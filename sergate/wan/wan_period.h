// The WAN monitor's period loop: every 10 seconds it checks the WAN
// interface's address, and looks the interface up again when the lookup
// failed or when the sixth period without an address has been counted. A
// period without an address is one that finds 0.0.0.0, an address that cannot
// be read, or no interface name at all: a modem file that appears late, or a
// modem that comes back under another name, is found by the next lookup.
#pragma once

#include <array>
#include <cstdint>

// The monitor's contact with the world, injected so the loop runs in tests
// without settings, interfaces or waiting.
class WanProbe {
 public:
  WanProbe() = default;
  WanProbe(const WanProbe&) = delete;
  WanProbe& operator=(const WanProbe&) = delete;
  virtual ~WanProbe() = default;

  virtual int lookup(char* name, int size) = 0;  // get_wan_interface
  virtual uint8_t has_ip(const char* name) = 0;  // wan_has_ip
  virtual void wait_period() = 0;                // the 10-second wait
  virtual bool keep_going() = 0;                 // check_wan_run and running
};

class WanMonitor {
 public:
  // The sixth period without an address forces the next lookup.
  static constexpr int no_address_limit = 6;

  explicit WanMonitor(WanProbe& probe) : probe_(probe) {}

  // The first lookup, then periods until keep_going() says no.
  void run();
  // The first lookup alone; sets check_wan_run.
  void start();
  // One period's work after its wait.
  void period();

 private:
  WanProbe& probe_;
  std::array<char, 512> name_{};
  int nret_ = 0;
  int no_address_ = 0;
};
