// parse_at_line: the AT interpreter wired to the device — status record,
// version file, serial port and the process-wide echo word.
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "at_interpreter.h"
#include "log_text.h"
#include "orlune.h"
#include "port_write.h"

namespace {

class DeviceAtEnvironment final : public AtEnvironment {
 public:
  explicit DeviceAtEnvironment(int fd) : fd_(fd) {}

  const StatusRecord& fresh_status() override {
    refresh_status_record();
    return status_record;
  }

  int read_version(std::span<char, 128> buffer) override {
    return file2str("/etc/version.conf", buffer.data(), static_cast<int>(buffer.size()));
  }

  void write_reply(std::span<const uint8_t> bytes) override {
    if (!write_to_port(fd_, bytes)) {
      std::perror("Write to UART");
    }
  }

  void set_echo(int32_t value) override { echo.store(value); }

  // Standard output, whatever verbose says; one write per buffer so the
  // header and the text stay together. The text is serial input, escaped.
  void print_buf(const char* name, const LineBuffer& buffer) override {
    std::array<char, 64> header{};
    const int n = std::snprintf(header.data(), header.size(), "%s[%u]\n", name,
                                static_cast<unsigned>(buffer.len));
    const std::span<const uint8_t> bytes{buffer.data.data(),
                                         std::min<std::size_t>(buffer.len, buffer.data.size())};
    std::array<char, log_text::escaped_size(sizeof buffer.data)> shown{};
    const std::string_view text = log_text::escape(bytes, shown);
    std::array<iovec, 3> parts{{
        {header.data(), std::min(static_cast<std::size_t>(n > 0 ? n : 0), header.size() - 1)},
        {const_cast<char*>(text.data()), text.size()},
        {const_cast<char*>("\n"), 1},
    }};
    // A trace that cannot be written (output closed or full) is dropped.
    if (::writev(STDOUT_FILENO, parts.data(), static_cast<int>(parts.size())) < 0) {
      return;
    }
  }

 private:
  int fd_;
};

}  // namespace

int parse_at_line(PortInfo* port, int line_class) {
  // The interpreter works on a copy: cmdbuf is cleared once the line is answered.
  const LineBuffer line = port->cmdbuf;
  DeviceAtEnvironment env{port->fd.load()};
  const AtSettings settings{port->quiet, port->visible};
  return interpret_at_line({line.data.data(), line.len}, line_class, settings, env);
}
