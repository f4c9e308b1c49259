// sergate: bridges the serial port to the network, and answers AT commands
// on the serial line while no connection is up.
#include <csignal>
#include <cstdio>

#include "command_line.h"
#include "gateway_state.h"
#include "orlune.h"
#include "shutdown.h"
#include "standard_streams.h"
#include "startup.h"

int main(int argc, char** argv) {
  (void)standard_streams::ensure_open();
  // Standard error may be a pipe whose reader goes away (a log collector
  // restarted): a log line then fails quietly instead of ending the daemon.
  // Its sockets say MSG_NOSIGNAL on every send anyway.
  (void)std::signal(SIGPIPE, SIG_IGN);
  const char* program = argc > 0 ? argv[0] : "sergate";
  CommandLine command_line;
  switch (parse_command_line(argc, argv, getbaudrate, command_line)) {
    case CommandLineAction::help:
      print_usage(stdout, program);
      exit_process(0);
    case CommandLineAction::invalid:
      print_usage(stderr, program);
      exit_process(1);
    case CommandLineAction::run:
      break;
  }
  // The "Serial" record read during start-up decides the line settings; the
  // values given here only had to be valid.
  port_info.portname = command_line.portname;
  port_info.baudrate = command_line.baudrate;
  port_info.data = command_line.data;
  port_info.parity = command_line.parity;
  port_info.stop = command_line.stop;
  port_info.flow = command_line.flow;
  if (command_line.verbose) {
    verbose.store(1);
  }
  return run_gateway(program);
}
