// Placeholder until the socket helpers land.
#include "net_link.h"

void close_data_socket() {}
int send_to_net(const LineBuffer& /*buffer*/) { return -1; }
int tcpip_write2uart(int /*fd*/, const uint8_t* /*bytes*/, int count) { return count; }
void log_notice(const char* /*format*/, ...) {}
