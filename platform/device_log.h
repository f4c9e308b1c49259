// The system log of the daemons. On the device (no DEVICE_ROOT) this is the C
// library's syslog, which writes to /dev/log. On a simulated device the log
// socket is the device root's own /dev/log, so that a PC shows the lines to
// whoever listens there (the demo does) instead of the machine's log.
#pragma once

namespace device {

// As openlog(ident, options, facility); LOG_NDELAY connects at once.
void open_log(const char* ident, int options, int facility);
// As syslog(priority, "%s", text). Nothing is written when nobody listens.
void log_line(int priority, const char* text);
// As closelog().
void close_log();

}  // namespace device
