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
  // The line owes the ended connection `owed` its answer (0: nobody).
  bool held_for_ended(data_socket::Connection connection) override {
    return owed != 0 && connection != owed;
  }
  // A burst's end ends the answer owed, as the line's rule has it.
  void burst_edge() override {
    if (++edges % 2 == 0) {
      owed = 0;
    }
  }
  data_socket::Connection now = 0;
  data_socket::Connection owed = 0;
  std::vector<std::string> sends;
  int edges = 0;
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

TEST(SerialPass, AnEndedConnectionsAnswerReachesNobody) {
  // The script of the test above, and "o<n>": the line owes the ended
  // connection n its answer, until a burst has ended.
  struct Row {
    const char* name;
    std::vector<std::string> script;
    std::vector<std::string> sends;
    const char* commands;
    uint64_t late;     // the answer's bytes dropped
    uint64_t dropped;  // gathered for the connection while it was up
  };
  const Row rows[] = {
      {"command mode: no echo, no reply; the next burst is a command",
       {"o1", "r\x01\x03\rAT\r", "s", "rAT\r", "s"},
       {},
       "AT\r",
       6,
       0},
      {"the next client gets its own answer only",
       {"c2", "o1", "rANSWER", "s", "rmine", "s"},
       {"2:mine"},
       "",
       6,
       0},
      {"a connection that ends during its answer: the rest is dropped too",
       {"c1", "rANS", "c0", "o1", "rWER", "s", "rAT\r"},
       {},
       "AT\r",
       3,
       3},
      {"the owed connection still up gets its answer",
       {"c1", "o1", "rANSWER", "s"},
       {"1:ANSWER"},
       "",
       0,
       0},
      {"a burst that began owed stays owed to its end",
       {"o1", "rAB", "o0", "rCD", "s", "rAT\r"},
       {},
       "AT\r",
       4,
       0},
  };
  for (const Row& row : rows) {
    Fixture f;
    const gatestatus::GatewayStatus before = status_now();
    for (const std::string& action : row.script) {
      const std::string rest = action.substr(1);
      const auto number = [&] { return static_cast<data_socket::Connection>(std::stoi(rest)); };
      if (action[0] == 'c') {
        f.link.now = number();
      } else if (action[0] == 'o') {
        f.link.owed = number();
      } else {
        f.port.give(action[0] == 'r' ? rest : "");
        f.pass.step(f.port);
      }
    }
    const gatestatus::GatewayStatus after = status_now();
    EXPECT_EQ(f.link.sends, row.sends) << row.name;
    EXPECT_EQ(f.commands.served, row.commands) << row.name;
    EXPECT_EQ(after.serial_after_end - before.serial_after_end, row.late) << row.name;
    EXPECT_EQ(after.serial_dropped - before.serial_dropped, row.dropped) << row.name;
    if (row.late > 0) {
      // One line for the whole answer, said once it has ended.
      EXPECT_EQ(std::string(after.last_error.data()),
                "Answer after its connection ended: " + std::to_string(row.late) +
                    " serial bytes dropped")
          << row.name;
    }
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
