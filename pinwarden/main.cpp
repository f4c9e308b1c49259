// pinwarden: watches the reset button (a short press reboots, a 10 to 19 second
// hold restores the factory settings and reboots) and shows the cellular
// signal level on the signal LED. Takes no arguments.
#include "standard_streams.h"
#include "warden_daemon.h"

int main() {
  (void)standard_streams::ensure_open();
  pinwarden::run_daemon();
}
