// Placeholder until the WAN monitor lands.
#include "wan_monitor.h"

int get_wan_interface(char* /*pintfwan*/, int /*size*/) { return -1; }
uint8_t wan_has_ip(const char* /*pintfwan*/) { return 255; }
void* check_wan(void* /*arg*/) { return nullptr; }
