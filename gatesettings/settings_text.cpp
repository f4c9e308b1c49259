/*
 * Reads the settings file into a SettingsText, field by field, and scans its section headers for
 * what the section reads cannot show. read_settings resets the result, opens the file and refuses
 * a folder. It then runs scan_headers over the open descriptor, and after that reads each section
 * body and key value by path into fixed buffers. HeaderScan follows one line at a time:
 * scan_headers restarts it at every newline and asks it for a name at the line's end. line_key
 * gives callers the key of one body line, so they can compare a section's keys with the known
 * ones.
 */
#include "settings_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "ascii_case.h"
#include "ini_file.h"
#include "text_part.h"
#include "unique_fd.h"

namespace gatesettings {

namespace {

// Follows a header line byte by byte: leading blanks, "[", the name up to "]".
class HeaderScan {
 public:
  // Must run before each line, or the state of the line before leaks in; a line that closed as a
  // header would stay closed.
  void start() {
    state_ = State::leading;
    len_ = 0;
    too_long_ = false;
  }
  // Blanks before "[" are skipped, and any other first byte rules the line out for good. Bytes
  // after "]" are ignored, so "[Serial]\r" and "[Serial] x" both count as the header "Serial".
  void feed(char c) {
    switch (state_) {
      case State::leading:
        if (c == '[') {
          state_ = State::name;
        } else if (c != ' ' && c != '\t') {
          state_ = State::other;
        }
        break;
      case State::name:
        if (c == ']') {
          state_ = State::closed;
        } else if (len_ < name_.size()) {
          name_[len_++] = c;
        } else {
          // An over-long name is marked rather than cut, so a name cut short is never reported as
          // a header.
          too_long_ = true;
        }
        break;
      case State::closed:
      case State::other:
        break;
    }
  }
  // The header's name, when the line was a complete header.
  [[nodiscard]] bool header(std::string_view& name) const {
    // A line that has "[" but no "]" is still in the name state here, so it is not a header.
    if (state_ != State::closed || too_long_) {
      return false;
    }
    name = {name_.data(), len_};
    return true;
  }

 private:
  enum class State { leading, name, closed, other };
  State state_ = State::leading;
  std::array<char, 64> name_{};
  std::size_t len_ = 0;
  bool too_long_ = false;
};

}  // namespace

// Reads from the descriptor's current offset to its end. Line state carries across chunks, so a
// header split between two reads is still seen.
void scan_headers(int fd, std::string_view exact, int& exact_count,
                  std::array<char, 64>& lookalike) {
  exact_count = 0;
  lookalike.fill('\0');
  HeaderScan scan;
  scan.start();
  std::array<char, 4096> chunk{};
  auto end_line = [&]() {
    std::string_view name;
    if (scan.header(name)) {
      if (name == exact) {
        ++exact_count;
      } else if (lookalike[0] == '\0' && basics::same_text_any_case(name, exact)) {
        // At most 63 bytes are copied into the NUL-filled buffer, so its last byte stays NUL.
        name.copy(lookalike.data(), lookalike.size() - 1);
      }
    }
    scan.start();
  };
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    // Only EINTR is retried; any other read error ends the scan like the end of the file, keeping
    // the counts so far.
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    for (ssize_t i = 0; i < n; ++i) {
      if (chunk[static_cast<std::size_t>(i)] == '\n') {
        end_line();
      } else {
        scan.feed(chunk[static_cast<std::size_t>(i)]);
      }
    }
  }
  // Closes a last line that has no newline; after a trailing newline this sees an empty line,
  // which is no header.
  end_line();
}

void read_settings(const char* path, SettingsText& out) {
  // Reset first, so no value from an earlier read survives a failed one.
  out = SettingsText{};
  const UniqueFd fd{::open(path, O_RDONLY | O_CLOEXEC)};
  struct stat status {};
  if (!fd.ok() || ::fstat(fd.get(), &status) != 0) {
    // errno comes from open or fstat, whichever failed.
    out.read_error = errno;
    return;
  }
  // A folder opens, but holds no settings.
  if (S_ISDIR(status.st_mode)) {
    out.read_error = EISDIR;
    return;
  }
  out.file_readable = true;
  // This reads the descriptor to its end. The ini_ reads below go by path, so the moved offset
  // does not affect them.
  scan_headers(fd.get(), "Serial", out.serial_headers, out.serial_lookalike);
  // The settings store reports an empty section as none (length 0).
  out.serial.found = ini_readsection("Serial", out.serial.text.data(),
                                     static_cast<int>(out.serial.text.size()), path) > 0;
  // For values, a return of 0 counts as found, whereas a section that returns 0 counts as not
  // found.
  out.wan_mode.found = ini_readvalue("WAN", "mode", out.wan_mode.text.data(),
                                     static_cast<int>(out.wan_mode.text.size()), path) >= 0;
  out.debug_serial.found = ini_readvalue("Debug", "serial", out.debug_serial.text.data(),
                                         static_cast<int>(out.debug_serial.text.size()), path) >= 0;
  out.link_body.found = ini_readsection("Link", out.link_body.text.data(),
                                        static_cast<int>(out.link_body.text.size()), path) > 0;
  // Names are string_views, but ini_readvalue takes a C string, so each name is copied into a
  // NUL-filled buffer; out.link[i] belongs to link_keys[i].
  for (std::size_t i = 0; i < link_keys.size(); ++i) {
    std::array<char, 32> key{};
    link_keys[i].name.copy(key.data(), key.size() - 1);
    ReadText<64>& value = out.link[i];
    value.found = ini_readvalue("Link", key.data(), value.text.data(),
                                static_cast<int>(value.text.size()), path) >= 0;
  }
  out.modbus_body.found = ini_readsection("Modbus", out.modbus_body.text.data(),
                                          static_cast<int>(out.modbus_body.text.size()), path) > 0;
  for (std::size_t i = 0; i < modbus::setting_keys.size(); ++i) {
    std::array<char, 32> key{};
    modbus::setting_keys[i].name.copy(key.data(), key.size() - 1);
    ReadText<64>& value = out.modbus[i];
    value.found = ini_readvalue("Modbus", key.data(), value.text.data(),
                                static_cast<int>(value.text.size()), path) >= 0;
  }
  for (std::size_t i = 0; i < ipsec_keys.size(); ++i) {
    std::array<char, 32> key{};
    ipsec_keys[i].copy(key.data(), key.size() - 1);
    ReadText<1024>& value = out.ipsec[i];
    value.found = ini_readvalue("IPsec", key.data(), value.text.data(),
                                static_cast<int>(value.text.size()), path) >= 0;
  }
}

// Takes the text before the first "=", or the whole line if there is none, and trims blanks and
// "\r". For example, "  Packet_End_Ms = 5\r" gives "Packet_End_Ms", and "; a=b" gives "" because
// its trimmed key starts with ";".
std::string_view line_key(std::string_view line) {
  const std::size_t equals = line.find('=');
  std::string_view key =
      basics::text_part(line, 0, equals == std::string_view::npos ? line.size() : equals);
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!key.empty() && blank(key.front())) {
    key.remove_prefix(1);
  }
  while (!key.empty() && blank(key.back())) {
    key.remove_suffix(1);
  }
  if (!key.empty() && (key.front() == ';' || key.front() == '#')) {
    return {};
  }
  return key;
}

}  // namespace gatesettings
