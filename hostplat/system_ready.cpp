// Platform readiness: the device's start-up scripts create the flag file once
// the platform is up.
#include <unistd.h>

#include "device_path.h"
#include "orlune.h"

extern "C" int getSystemReady(void) {
  const device::Path flag{"/var/run/system_ready"};
  return flag.ok() && ::access(flag.c_str(), F_OK) == 0 ? 0 : -1;
}
