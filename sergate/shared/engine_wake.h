// Two descriptors that end the network engine's waits without a tick.
//
// The stop signal: readable from the moment terminate begins, for good (it is
// never read), so every wait that watches it ends at once, now and later.
// The send signal: the serial loop's sends to a TCP peer wake the engine, but
// only while the engine asks for it (a client that has finished sending is
// kept for as long as it is being answered).
//
// Both are opened once by start-up, before the threads; until then (and in
// unit tests) they are -1, and poll() ignores a negative descriptor.
#pragma once

// Opens both; false when the system refuses (the engine then falls back to
// bounded waits).
bool open_engine_wake();
int stop_signal_fd();
// terminate: the process is stopping. Async-signal-safe.
void raise_stop_signal();

int send_signal_fd();
// The engine wants (or no longer wants) to hear of every send.
void watch_sends(bool on);
// send_to_net: serial data went to the TCP peer.
void note_send();
// The engine has heard: clears the send signal.
void clear_send_signal();
