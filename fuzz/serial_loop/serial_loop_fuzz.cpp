// The serial loop's own pass (SerialPass, the code run_serial_loop runs) fed
// any sequence of reads, waits, connection changes, echo changes and failing
// reads, on a scripted port, data socket and command server that share the
// gathering buffer as the loop's do. Each step is one byte:
//   bits 0-1: 0 a read (length byte and bytes follow; 1 to 255 bytes, what one
//             read of the loop returns), 1 a wait without input (bit 2: a
//             read that fails, then the port opened anew), 2 the data socket
//             opens or closes (bit 2: a new connection replaces the one up,
//             or opens; bit 3 instead: the line starts or stops owing an
//             ended connection its answer), 3 echo toggles (E0/E1; bit 2:
//             the line's counters rise instead).
// Checked: in data mode every byte read is sent exactly once, in order, on
// the connection it was read for, until that connection ends and drops what
// is still gathered (the bytes a command line left in the buffer may go ahead
// of the first connection's, or be dropped whole when the buffer could not
// take them and a read); no byte gathered for one connection is ever sent on
// another; sends are never empty and the gathered data never waits past 1400
// bytes; in command mode a complete line is an "AT" line with its
// terminator's class, the buffer stays within its 4095 bytes and holds zeros
// past its length; a burst that begins while the line owes an ended
// connection its answer is neither sent nor served as a command, to its end.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "command_gatherer.h"
#include "data_packer.h"
#include "fuzz_check.h"
#include "serial_pass.h"

namespace {

std::string_view text_of(const LineBuffer& buffer) {
  return {reinterpret_cast<const char*>(buffer.data.data()), buffer.len};
}

// The data socket. What one data-mode spell (one connection) must send: the
// bytes read in it, behind the left-over line or without it, on that
// connection. Each send is checked against both as it happens; a candidate
// that no longer matches is dropped.
class RecordingLink final : public ConnectionLink {
 public:
  data_socket::Connection current() override { return connection_; }
  bool held_for_ended(data_socket::Connection /*connection*/) override { return held; }
  void burst_edge() override {}
  int send(const LineBuffer& buffer, data_socket::Connection connection) override {
    FUZZ_CHECK(connection != 0 && connection == connection_);
    FUZZ_CHECK(buffer.len > 0 && buffer.len <= max_gathered);
    const std::string_view packet = text_of(buffer);
    with_left_over_ = with_left_over_ && matches(left_over_, given_, packet);
    without_ = without_ && matches({}, given_, packet);
    FUZZ_CHECK(with_left_over_ || without_);
    sent_ += packet.size();
    return static_cast<int>(buffer.len);
  }

  // `connection` is up from now on (0: none), with `left_over` gathered.
  void start_spell(data_socket::Connection connection, std::string_view left_over) {
    connection_ = connection;
    left_over_ = left_over;
    given_.clear();
    sent_ = 0;
    with_left_over_ = true;
    without_ = true;
  }
  void read(std::span<const uint8_t> bytes) { given_.append(bytes.begin(), bytes.end()); }
  bool held = false;

  // Sent plus still gathered is everything of the spell: nothing lost, nothing twice.
  void check_gathered(const LineBuffer& buffer) const {
    const std::string_view gathered = text_of(buffer);
    const bool with = with_left_over_ &&
                      sent_ + gathered.size() == left_over_.size() + given_.size() &&
                      matches(left_over_, given_, gathered);
    const bool without =
        without_ && sent_ + gathered.size() == given_.size() && matches({}, given_, gathered);
    FUZZ_CHECK(with || without);
  }

 private:
  // Whether `bytes` come next, after what was sent, in `front` then `back`.
  [[nodiscard]] bool matches(std::string_view front, std::string_view back,
                             std::string_view bytes) const {
    if (sent_ + bytes.size() > front.size() + back.size()) {
      return false;
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const std::size_t at = sent_ + i;
      if ((at < front.size() ? front[at] : back[at - front.size()]) != bytes[i]) {
        return false;
      }
    }
    return true;
  }

  data_socket::Connection connection_ = 0;
  std::string left_over_;
  std::string given_;
  std::size_t sent_ = 0;
  bool with_left_over_ = true;
  bool without_ = true;
};

void check_buffer(const LineBuffer& buffer) {
  static const LineBuffer zeros{};
  FUZZ_CHECK(buffer.len <= max_gathered);
  FUZZ_CHECK(std::memcmp(buffer.data.data() + buffer.len, zeros.data.data(),
                         buffer.data.size() - buffer.len) == 0);
}

void check_command_step(const LineBuffer& cmdbuf, std::span<const uint8_t> chunk, bool echo_on,
                        const GatherStep& step) {
  FUZZ_CHECK(step.echo_chunk == echo_on);
  FUZZ_CHECK(!step.echo_erase || (echo_on && chunk[0] == 0x08));
  const bool escape = chunk.size() >= 3 && chunk[0] == '+' && chunk[1] == '+' && chunk[2] == '+';
  FUZZ_CHECK(step.escape == escape);
  if (step.escape) {
    FUZZ_CHECK(cmdbuf.len == 0);
  }
  if (step.line_class != 0) {
    FUZZ_CHECK(step.line_class >= 1 && step.line_class <= 4);
    FUZZ_CHECK(cmdbuf.len >= 2);
    FUZZ_CHECK(cmdbuf.data[0] == 'A' || cmdbuf.data[0] == 'a');
    FUZZ_CHECK(cmdbuf.data[1] == 'T' || cmdbuf.data[1] == 't');
    const uint8_t last = cmdbuf.data[cmdbuf.len - 1];
    FUZZ_CHECK(step.line_class == terminator_class(cmdbuf.data[cmdbuf.len - 2], last));
  }
}

// A port that hands on one read's bytes per wait; with none given a wait runs
// out; a failing port's reads fail.
class ScriptedPort final : public PortReader {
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
  void give(std::span<const uint8_t> bytes) { given_.assign(bytes.begin(), bytes.end()); }
  [[nodiscard]] bool empty() const { return given_.empty(); }
  bool failing_ = false;

 private:
  std::basic_string<uint8_t> given_;
};

// Command mode as the loop serves it: gathered into the same buffer, the line
// cleared once it is answered.
class CheckedCommands final : public CommandServer {
 public:
  explicit CheckedCommands(LineBuffer& cmdbuf) : cmdbuf_(cmdbuf) {}
  void serve(std::span<const uint8_t> chunk) override {
    FUZZ_CHECK(!late);
    const GatherStep gathered = gather_command_chunk(cmdbuf_, chunk, echo_on);
    check_command_step(cmdbuf_, chunk, echo_on, gathered);
    if (gathered.line_class != 0) {
      clear_line(cmdbuf_);
    }
  }
  bool echo_on = true;
  bool late = false;  // the running burst is an ended connection's answer

 private:
  LineBuffer& cmdbuf_;
};

class ScriptedCounters final : public LineCounters {
 public:
  bool read(LineErrorCounts& counts) override {
    counts = now;
    return true;
  }
  LineErrorCounts now;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::span<const uint8_t> input{data, size};
  LineBuffer cmdbuf;
  RecordingLink link;
  CheckedCommands commands{cmdbuf};
  ScriptedCounters counters;
  ScriptedPort port;
  SerialPass pass{cmdbuf, link, commands, counters, 100};
  data_socket::Connection up = 0;    // the connection up now
  data_socket::Connection seen = 0;  // the one the pass saw at its last step
  data_socket::Connection last = 0;  // the last connection opened

  // A new spell: bytes a command line left may go ahead of the new
  // connection's, but nothing gathered for a connection the pass saw.
  const auto connection_now = [&](data_socket::Connection connection) {
    up = connection;
    link.start_spell(up, seen == 0 ? text_of(cmdbuf) : std::string_view{});
  };
  const auto pass_step = [&](SerialPass::Outcome expected) {
    FUZZ_CHECK(pass.step(port) == expected);
    seen = up;
  };

  while (!input.empty()) {
    const uint8_t step = input[0];
    const bool variant = (step & 4) != 0;
    input = input.subspan(1);
    switch (step & 3) {
      case 0: {
        const std::size_t wanted = 1 + (input.empty() ? 0 : input[0] % 255);
        input = input.subspan(input.empty() ? 0 : 1);
        const std::span<const uint8_t> chunk = input.first(std::min(wanted, input.size()));
        input = input.subspan(chunk.size());
        if (chunk.empty()) {
          break;
        }
        commands.late = commands.late || link.held;
        if (up != 0 && !commands.late) {
          link.read(chunk);
        }
        port.give(chunk);
        pass_step(SerialPass::Outcome::served);
        FUZZ_CHECK(port.empty());
        if (up != 0 && !commands.late) {
          // (A late burst hands nothing on: a command line's left-over
          // waits for the next data or the silence.)
          FUZZ_CHECK(cmdbuf.len <= packet_threshold);
        }
        break;
      }
      case 1:
        commands.late = false;  // the burst has ended
        port.failing_ = variant;
        pass_step(variant ? SerialPass::Outcome::port_failed : SerialPass::Outcome::served);
        if (variant) {
          port.failing_ = false;
          pass.port_back();  // the loop opens the port anew
        }
        if (up != 0) {
          FUZZ_CHECK(cmdbuf.len == 0);  // what was gathered has left
        }
        break;
      case 2: {
        if ((step & 8) != 0) {
          link.held = !link.held;
          break;
        }
        data_socket::Connection next = 0;
        if (variant || up == 0) {
          next = ++last;
          if (next == 0) {
            next = last = 1;  // the numbers wrap past 0, which means none
          }
        }
        connection_now(next);
        break;
      }
      default:
        if (variant) {
          ++counters.now.overrun;
        } else {
          commands.echo_on = !commands.echo_on;
        }
        break;
    }
    check_buffer(cmdbuf);
    if (up != 0 && seen == up) {
      link.check_gathered(cmdbuf);
    }
  }
  return 0;
}
