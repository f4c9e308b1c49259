// The network engine thread: owns every socket, bridges network data to the
// serial port, ends the process through terminate when it stops.
#pragma once

void* pth_tcpip_tcp_run(void* arg);
