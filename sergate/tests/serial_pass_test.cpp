// The serial loop's own pass (the code run_serial_loop runs) on a scripted
// port, data socket and line: bytes gathered for a connection are sent on it
// or dropped, never sent to the next one; the line's counters are read when
// a burst has ended.
#include "serial_pass.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "status_counters.h"

namespace {

// A port that hands on what the test gave it; with nothing given a wait runs
// out (the silence that ends a burst); a failing port's reads fail.
class GivenPort final : public PortReader {
 public:
  int wait(int /*timeout_ms*/) override { return given_.empty() && !failing_ ? 0 : 1; }
  ssize_t read(std::span<uint8_t> bytes) override {
    if (failing_) {
      errno = EIO;
      return -1;
    }
    const std::size_t n = std::min(bytes.size(), given_.size());
    std::copy_n(given_.begin(), n, bytes.begin());
    given_.erase(0, n);
    return static_cast<ssize_t>(n);
  }
  void give(const std::string& bytes) { given_ += bytes; }
  void fail() { failing_ = true; }

 private:
  std::string given_;
  bool failing_ = false;
};

// The data socket: the test sets the connection up now; sends are recorded
// with the connection they were made on, as "<connection>:<bytes>".
class RecordingLink final : public ConnectionLink {
 public:
  data_socket::Connection current() override { return now; }
  int send(const LineBuffer& buffer, data_socket::Connection connection) override {
    sends.push_back(std::to_string(connection) + ":" +
                    std::string(reinterpret_cast<const char*>(buffer.data.data()), buffer.len));
    return static_cast<int>(buffer.len);
  }
  data_socket::Connection now = 0;
  std::vector<std::string> sends;
};

class RecordingCommands final : public CommandServer {
 public:
  void serve(std::span<const uint8_t> chunk) override { served.append(chunk.begin(), chunk.end()); }
  std::string served;
};

class ScriptedCounters final : public LineCounters {
 public:
  bool read(LineErrorCounts& counts) override {
    ++reads;
    counts = now;
    return true;
  }
  LineErrorCounts now;
  int reads = 0;
};

gatestatus::GatewayStatus status_now() {
  gatestatus::GatewayStatus status;
  gateway_status::fill(status);
  return status;
}

struct Fixture {
  LineBuffer gathered;
  GivenPort port;
  RecordingLink link;
  RecordingCommands commands;
  ScriptedCounters counters;
  SerialPass pass{gathered, link, commands, counters, 100};
};

TEST(SerialPass, GatheredBytesGoToTheirOwnConnectionOnly) {
  // A script: "c<n>" the connection up now is n (0: none), "r<bytes>" bytes
  // reach the port and one pass reads them, "s" a pass whose wait runs out,
  // "f" a pass whose read fails.
  struct Row {
    const char* name;
    std::vector<std::string> script;
    std::vector<std::string> sends;
    uint64_t dropped;
    const char* commands;
  };
  const Row rows[] = {
      {"a burst leaves on its connection after the silence",
       {"c1", "rabc", "rdef", "s"},
       {"1:abcdef"},
       0,
       ""},
      {"a connection replaced during the wait: its bytes are dropped, not sent to the next",
       {"c1", "rabc", "c2", "s", "rxyz", "s"},
       {"2:xyz"},
       3,
       ""},
      {"replaced while a chunk came: the chunk is the new connection's",
       {"c1", "rabc", "c2", "rxyz", "s"},
       {"2:xyz"},
       3,
       ""},
      {"a connection closed, then another: the first's bytes never reach it",
       {"c1", "rabc", "c0", "s", "c2", "rxyz", "s"},
       {"2:xyz"},
       3,
       ""},
      {"closed: the next bytes are command mode's", {"c1", "rabc", "c0", "rAT\r"}, {}, 3, "AT\r"},
      {"a port that fails: what was gathered leaves at once, on its connection",
       {"c1", "rabc", "f"},
       {"1:abc"},
       0,
       ""},
  };
  for (const Row& row : rows) {
    Fixture f;
    const uint64_t dropped_before = status_now().serial_dropped;
    for (const std::string& action : row.script) {
      const std::string rest = action.substr(1);
      switch (action[0]) {
        case 'c':
          f.link.now = static_cast<data_socket::Connection>(std::stoi(rest));
          break;
        case 'r':
          f.port.give(rest);
          EXPECT_EQ(f.pass.step(f.port), SerialPass::Outcome::served) << row.name;
          break;
        case 's':
          EXPECT_EQ(f.pass.step(f.port), SerialPass::Outcome::served) << row.name;
          break;
        default:
          f.port.fail();
          EXPECT_EQ(f.pass.step(f.port), SerialPass::Outcome::port_failed) << row.name;
          break;
      }
    }
    EXPECT_EQ(f.link.sends, row.sends) << row.name;
    EXPECT_EQ(status_now().serial_dropped - dropped_before, row.dropped) << row.name;
    EXPECT_EQ(f.commands.served, row.commands) << row.name;
  }
}

TEST(SerialPass, ReadsTheLineCountersWhenABurstHasEnded) {
  Fixture f;
  EXPECT_EQ(f.counters.reads, 1) << "the baseline";
  f.link.now = 1;
  f.port.give("abc");
  f.pass.step(f.port);
  // The UART overran and a framing error came during the burst.
  f.counters.now.overrun = 2;
  f.counters.now.framing = 1;
  f.pass.step(f.port);  // the silence after the burst
  const gatestatus::GatewayStatus status = status_now();
  EXPECT_EQ(status.uart_overruns, 2U);
  EXPECT_EQ(status.framing_errors, 1U);
  EXPECT_EQ(
      std::string(status.last_error.data()).rfind("Serial line lost data: 2 UART overruns", 0), 0U)
      << status.last_error.data();

  // A port opened anew counts from 0 again: what was counted is carried over.
  f.port.fail();
  EXPECT_EQ(f.pass.step(f.port), SerialPass::Outcome::port_failed);
  f.counters.now = {};
  f.pass.port_back();
  f.counters.now.overrun = 1;
  GivenPort working;
  working.give("x");
  f.pass.step(working);
  f.pass.step(working);
  EXPECT_EQ(status_now().uart_overruns, 3U);
}

}  // namespace
