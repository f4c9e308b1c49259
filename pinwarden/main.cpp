// pinwarden: watches the reset button (a short press reboots, a 10 to 19 second
// hold restores the factory settings and reboots) and shows the cellular
// signal level on the signal LED. Takes no arguments.
#include <csignal>

#include "standard_streams.h"
#include "warden_daemon.h"

int main() {
  (void)standard_streams::ensure_open();
  // A log reader that has gone (the init script pipes the output into
  // logger) makes a write fail, not end the daemon. Commands it runs get the
  // default back.
  (void)std::signal(SIGPIPE, SIG_IGN);
  pinwarden::run_daemon();
}
