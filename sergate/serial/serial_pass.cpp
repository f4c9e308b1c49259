#include "serial_pass.h"

#include "gateway_state.h"
#include "net_link.h"
#include "orlune.h"
#include "status_counters.h"

SerialPass::SerialPass(LineBuffer& gathered, ConnectionLink& link, CommandServer& commands,
                       LineCounters& counters, int silence_ms, uint32_t packet_size)
    : gathered_(gathered),
      link_(link),
      commands_(commands),
      counters_(counters),
      sender_(link),
      packer_(gathered, sender_, packet_size),
      input_(silence_ms) {
  line_errors_.check(counters_);  // the counters' baseline
}

bool SerialPass::data_mode() {
  const data_socket::Connection now = link_.current();
  if (sender_.connection != 0 && now != sender_.connection) {
    const uint32_t dropped = packer_.on_connection_end();
    if (dropped > 0) {
      gateway_status::error_line("Connection closed: %u serial bytes dropped", dropped);
      gateway_status::count_serial_dropped(dropped);
    }
  }
  sender_.connection = now;
  return now != 0;
}

void SerialPass::burst_begins() {
  if (!in_burst_) {
    in_burst_ = true;
    link_.burst_edge();
  }
}

void SerialPass::burst_ends() {
  if (late_burst_) {
    // One line for the whole late answer, once it has ended.
    gateway_status::error_line("Answer after its connection ended: %u serial bytes dropped",
                               late_bytes_);
    late_burst_ = false;
    late_bytes_ = 0;
  }
  if (in_burst_) {
    in_burst_ = false;
    link_.burst_edge();  // after the packet left: its connection has had its answer
  }
}

SerialPass::Outcome SerialPass::step(PortReader& port) {
  // While a burst runs the wait lasts the packet end, so its end is seen.
  const SerialEvent event = input_.next(port, gathered_.len > 0 || in_burst_);
  switch (event.kind) {
    case SerialEvent::Kind::silence:
      if (data_mode()) {
        packer_.on_silence();  // the packet end's silence: the gathered data leaves
      }
      burst_ends();
      line_errors_.check(counters_);  // a burst has ended: did the line lose any of it?
      return Outcome::served;
    case SerialEvent::Kind::empty:
      return Outcome::served;
    case SerialEvent::Kind::failed:
      if (!failure_.failed(event.result, event.error)) {
        return Outcome::read_failed;
      }
      // No silence will come from a failed port: what was gathered leaves now.
      if (data_mode()) {
        packer_.on_silence();
      }
      burst_ends();
      return Outcome::port_failed;
    case SerialEvent::Kind::chunk:
      failure_.succeeded();
      burst_begins();
      data_mode();
      late_burst_ = late_burst_ || link_.held_for_ended(sender_.connection);
      // Logged once it is decided whose bytes these are: a reader of the log
      // knows they are gathered for the connection that was up.
      if (verbose.load() != 0) {
        packet_dump("UART", static_cast<int>(event.bytes.size()), event.bytes.data());
      }
      if (late_burst_) {
        // Still the answer of a connection that has ended: it reaches no
        // client and is no command (no echo, no reply).
        late_bytes_ += static_cast<uint32_t>(event.bytes.size());
        gateway_status::count_late_answer(event.bytes.size());
      } else if (sender_.connection != 0) {
        note_serial_gathered(static_cast<uint32_t>(event.bytes.size()));
        packer_.on_chunk(event.bytes);
      } else {
        commands_.serve(event.bytes);
      }
      return Outcome::served;
  }
  return Outcome::served;
}

void SerialPass::port_back() {
  failure_.succeeded();
  line_errors_.reset();
  line_errors_.check(counters_);
}
