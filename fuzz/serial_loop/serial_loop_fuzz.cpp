// The serial loop's two modes fed any sequence of reads: the command-mode
// gatherer (with echo on or off) and the data-mode packer, switching as the
// data socket comes and goes, sharing port_info.cmdbuf as the loop does.
// Each step is one byte:
//   bits 0-1: 0 a read (length byte and bytes follow; 1 to 255 bytes, what one
//             read of the loop returns), 1 a wait without input, 2 the data
//             socket opens or closes, 3 echo toggles (E0/E1).
// Checked: in data mode every byte read is sent exactly once and in order,
// until the data socket closes and drops what is still gathered (the
// bytes a command line left in the buffer may go ahead of them, or be dropped
// whole when the buffer could not take them and a read); sends are never
// empty and the gathered data never waits past 1400 bytes; in command mode a
// complete line is an "AT" line with its terminator's class, the buffer stays
// within its 4095 bytes and holds zeros past its length.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "command_gatherer.h"
#include "data_packer.h"
#include "fuzz_check.h"

namespace {

std::string_view text_of(const LineBuffer& buffer) {
  return {reinterpret_cast<const char*>(buffer.data.data()), buffer.len};
}

// What one data-mode spell must send: the bytes read in it, behind the
// left-over line or without it. Each send is checked against both as it
// happens; a candidate that no longer matches is dropped.
class RecordingSender final : public PacketSender {
 public:
  int send(const LineBuffer& buffer) override {
    FUZZ_CHECK(buffer.len > 0 && buffer.len <= max_gathered);
    const std::string_view packet = text_of(buffer);
    with_left_over_ = with_left_over_ && matches(left_over_, given_, packet);
    without_ = without_ && matches({}, given_, packet);
    FUZZ_CHECK(with_left_over_ || without_);
    sent_ += packet.size();
    return static_cast<int>(buffer.len);
  }

  void start_spell(std::string_view left_over) {
    left_over_ = left_over;
    given_.clear();
    sent_ = 0;
    with_left_over_ = true;
    without_ = true;
  }
  void read(std::span<const uint8_t> bytes) { given_.append(bytes.begin(), bytes.end()); }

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::span<const uint8_t> input{data, size};
  LineBuffer cmdbuf;
  RecordingSender sender;
  DataPacker packer{cmdbuf, sender};
  bool data_mode = false;
  bool echo_on = true;

  while (!input.empty()) {
    const uint8_t step = input[0];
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
        // A copy of exactly the read's size, so a read past it is caught.
        const std::basic_string<uint8_t> read(chunk.begin(), chunk.end());
        if (data_mode) {
          sender.read(read);
          packer.on_chunk(read);
          FUZZ_CHECK(cmdbuf.len <= packet_threshold);
        } else {
          const GatherStep gathered = gather_command_chunk(cmdbuf, read, echo_on);
          check_command_step(cmdbuf, read, echo_on, gathered);
          if (gathered.line_class != 0) {
            clear_line(cmdbuf);  // the loop clears the line once it is answered
          }
        }
        break;
      }
      case 1:
        if (data_mode) {
          packer.on_silence();
          FUZZ_CHECK(cmdbuf.len == 0);
        }
        break;
      case 2:
        if (data_mode) {
          packer.on_connection_end();  // the gone connection's bytes are dropped
          FUZZ_CHECK(cmdbuf.len == 0);
        }
        data_mode = !data_mode;
        sender.start_spell(text_of(cmdbuf));
        break;
      default:
        echo_on = !echo_on;
        break;
    }
    check_buffer(cmdbuf);
    if (data_mode) {
      sender.check_gathered(cmdbuf);
    }
  }
  return 0;
}
