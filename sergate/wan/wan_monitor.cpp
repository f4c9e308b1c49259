// The WAN interface lookup, its address check, and the monitor thread.
#include "wan_monitor.h"

#include <netinet/in.h>
#include <pthread.h>
#include <sys/select.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "daemon_exports.h"
#include "decimal_text.h"
#include "device_path.h"
#include "gateway_state.h"
#include "orlune.h"
#include "wan_period.h"

namespace {

// File operations of the platform library resolve device paths themselves;
// a shell command gets its path resolved and quoted here.
constexpr const char* wwan_info = "/var/volatile/wwan.info";
// A name has at most 31 characters (start-up's buffer is 32 bytes).
constexpr int max_name_length = 31;

// The cellular interface: the text between the first two double quotes of
// the interface file's line. Its length, or 0 or less for none.
int cellular_name(std::array<char, 512>& work) {
  device::ShellCommand command;
  command.text("cat ").path(wwan_info).text(" | cut -f2 -d'\"'\n");
  if (!command.ok() || command.view().size() >= work.size()) {
    return 0;
  }
  std::memcpy(work.data(), command.view().data(), command.view().size());
  int nread = doSystemReturn(work.data(), static_cast<int>(command.view().size()));
  if (nread > static_cast<int>(work.size()) - 1) {
    nread = static_cast<int>(work.size()) - 1;
  }
  // One line ending is taken off the output, no more.
  if (nread >= 1 && (work[nread - 1] == '\n' || work[nread - 1] == '\r')) {
    work[nread - 1] = '\0';
    --nread;
  }
  return nread;
}

class DaemonWanProbe final : public WanProbe {
 public:
  int lookup(char* name, int size) override { return get_wan_interface(name, size); }
  uint8_t has_ip(const char* name) override { return wan_has_ip(name); }
  void wait_period() override {
    // Nothing cuts it short: the five signals are blocked on this thread
    // (the signal thread takes them), and terminate ends the process
    // without waiting for this one.
    timeval wait{10, 0};
    ::select(0, nullptr, nullptr, nullptr, &wait);
  }
  bool keep_going() override { return check_wan_run.load() != 0 && running.load() == 1; }
};

}  // namespace

int get_wan_interface(char* pintfwan, int size) {
  std::array<char, 512> work{};
  if (doGetNvram("WAN", "mode", work.data()) < 0) {
    ORLUNE_printf("Couldn't get WAN/mode");
    return -1;
  }
  // Read as atoi reads it (sign, leading digits), bounded by the text.
  const int32_t modewan = decimal_prefix({work.data(), ::strnlen(work.data(), work.size())});
  work.fill('\0');
  int nread = 0;
  if (modewan == 1) {
    std::memcpy(work.data(), "eth0", 4);
    nread = 4;
  } else if (modewan == 0 && check_file_exist(wwan_info) == 0) {
    nread = cellular_name(work);
  }
  if (nread < 1) {
    work[0] = '\0';
  } else if (nread > max_name_length || nread >= size) {
    // Too long for an interface name: refused, not cut.
    ORLUNE_printf("WAN interface name too long (%d characters)", nread);
    work[0] = '\0';
  }
  if (verbose.load() != 0) {
    ORLUNE_printf("modewan %d, nread %d, pintfwan %s", modewan, nread, work.data());
  }
  if (work[0] != '\0') {
    std::memcpy(pintfwan, work.data(), static_cast<size_t>(nread));
    pintfwan[nread] = '\0';
  }
  return modewan;
}

uint8_t wan_has_ip(const char* pintfwan) {
  int result = -1;
  in_addr address{};
  if (getInterfaceAddr(pintfwan, 0, &address) == 1) {
    wan_addr.store(address.s_addr);
    result = address.s_addr == 0 ? 0 : 1;
  }
  if (verbose.load() != 0) {
    ORLUNE_printf("pInterface %s, returnvalue %d", pintfwan, result);
  }
  return static_cast<uint8_t>(result);
}

void* check_wan(void* /*arg*/) {
  DaemonWanProbe probe{};
  WanMonitor monitor{probe};
  monitor.run();
  // Nobody joins this thread: let it go, so that its end leaves nothing
  // behind while the process finishes.
  pthread_detach(pthread_self());
  return nullptr;
}
