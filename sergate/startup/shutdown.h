// The end of the process. Signals are taken by one thread in sigwait, so
// terminate and reload_verbose run as ordinary code, never in a handler; a
// once-guard lets exactly one caller end the process.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

// Results of creating the two worker threads; 0 means the thread runs.
extern std::atomic<int32_t> engine_thread_result;
extern std::atomic<int32_t> wan_thread_result;
extern pthread_t thread_pth_tcpip_tcp_run;
extern pthread_t thread_check_wan;

// Re-reads the debug level ("Debug" "serial") when sig is SIGUSR1; any other
// signal number changes nothing.
void reload_verbose(int sig);

// Blocks SIGHUP, SIGINT, SIGTERM, SIGUSR1 and SIGUSR2 in the calling thread,
// and so in every thread it creates later, and starts the thread that waits
// for them. Returns pthread_create's result.
int start_signal_thread();

// Ends the process with `status` unless its end is already under way (a
// terminate on another thread); the caller then waits for that end instead.
[[noreturn]] void exit_process(int status);

// Claims the one end of the process for a caller that ends it by returning
// from main; false when another end is under way.
bool claim_process_end();

// Blocks the calling thread until the process ends.
[[noreturn]] void wait_for_process_end();

// The one way out of the process: logs, stops the threads, closes the
// descriptors and exits with status 0. Safe to call from any thread, any number
// of times at once; the process ends exactly once.
[[noreturn]] void terminate(int sig);
