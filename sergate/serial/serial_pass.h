// One pass of the serial loop on a working port, as plain code over injected
// parts: the port, the data socket's connections, the command-mode server and
// the line's error counters. run_serial_loop() runs it on the device's; the
// unit tests and the fuzz harness run the same code on scripted ones.
//
// The mode follows the data socket, looked at when the wait is over, so a
// connection made during the wait already takes the bytes that ended it.
// Bytes gathered for one connection belong to it: when it has ended (and
// maybe another has begun meanwhile) they are dropped and counted, never sent
// to the next. So is a burst the line still owes an ended connection (its
// late answer, line_answer.h): neither the next client nor the AT interpreter
// sees it, and nothing is written to the device because of it.
#pragma once

#include <cstdint>
#include <span>

#include "data_packer.h"
#include "data_socket.h"
#include "line_buffer.h"
#include "line_errors.h"
#include "port_recovery.h"
#include "serial_input.h"

// The data socket as the serial loop sees it.
class ConnectionLink {
 public:
  // The connection up now; 0 when there is none (command mode).
  virtual data_socket::Connection current() = 0;
  // Sends the first buffer.len bytes on `connection` and on no other; what
  // the send returned.
  virtual int send(const LineBuffer& buffer, data_socket::Connection connection) = 0;
  // True while what the line says is the answer owed to an ended connection
  // other than `connection` (the one up now, 0 in command mode).
  virtual bool held_for_ended(data_socket::Connection connection) = 0;
  // A burst of the line's bytes has begun or ended (each edge once).
  virtual void burst_edge() = 0;

 protected:
  ~ConnectionLink() = default;
};

// Command mode: serves a chunk read while no connection is up (the AT lines).
class CommandServer {
 public:
  virtual void serve(std::span<const uint8_t> chunk) = 0;

 protected:
  ~CommandServer() = default;
};

class SerialPass {
 public:
  enum class Outcome {
    served,       // the pass is over: the loop goes on at once
    read_failed,  // a read failed: the loop waits its 100 ms before the next pass
    port_failed,  // the first failure of a spell: the port is dead until opened anew
  };

  // `gathered`: the buffer both modes gather in (port_info.cmdbuf). Takes the
  // line's counters as their baseline. `silence_ms` and `packet_size`: the
  // packet end and the packet size ("[Link]", 100 ms and 1400 by default).
  SerialPass(LineBuffer& gathered, ConnectionLink& link, CommandServer& commands,
             LineCounters& counters, int silence_ms, uint32_t packet_size = packet_threshold);

  // Waits on `port` (when nothing read is waiting to be handed on) and acts
  // on what came: a chunk, the silence that ends a burst, a failed read.
  Outcome step(PortReader& port);
  // The port has been opened anew: its reads and its counters start afresh.
  void port_back();

 private:
  // Sends gathered bytes on the connection they were gathered for.
  class Sender final : public PacketSender {
   public:
    explicit Sender(ConnectionLink& link) : link_(link) {}
    int send(const LineBuffer& buffer) override { return link_.send(buffer, connection); }
    data_socket::Connection connection = 0;

   private:
    ConnectionLink& link_;
  };

  // True in data mode; drops what was gathered for a connection now gone.
  bool data_mode();
  // A burst has begun (a chunk after quiet) or ended (the silence after it).
  void burst_begins();
  void burst_ends();

  LineBuffer& gathered_;
  ConnectionLink& link_;
  CommandServer& commands_;
  LineCounters& counters_;
  Sender sender_;
  DataPacker packer_;
  SerialInput input_;
  ReadFailureReport failure_;
  LineErrorReport line_errors_;
  bool in_burst_ = false;
  bool late_burst_ = false;  // the running burst is an ended connection's answer
  uint32_t late_bytes_ = 0;  // its bytes so far
};
