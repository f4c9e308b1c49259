/*
 * CgiOutput sends every byte through text, which writes only while ok_ holds. After the first
 * failed write, all later text, JSON, HTML and file output is dropped, so the reply just ends.
 */
#include "cgi_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>

#include "json_text.h"
#include "unique_fd.h"
#include "write_all.h"

namespace webform {

void CgiOutput::text(std::string_view text) {
  if (ok_) {
    ok_ = write_all(fd_, text);
  }
}

void CgiOutput::json_text(std::string_view value) {
  // A piece at a time, each escaped into a buffer six times its size.
  constexpr std::size_t piece = 64;
  std::array<char, piece * 6> escaped{};
  while (!value.empty()) {
    const std::string_view part{value.data(), std::min(piece, value.size())};
    text({escaped.data(), escape_json(part, escaped)});
    value.remove_prefix(part.size());
  }
}

void CgiOutput::html_text(std::string_view value) {
  std::size_t plain = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    std::string_view entity;
    switch (value[i]) {
      case '&':
        entity = "&amp;";
        break;
      case '<':
        entity = "&lt;";
        break;
      case '>':
        entity = "&gt;";
        break;
      case '"':
        entity = "&quot;";
        break;
      case '\'':
        entity = "&#39;";
        break;
      default:
        continue;
    }
    // Writes the run of plain text since the last special character, then its entity: "a<b" goes
    // out as "a", "&lt;", "b".
    text({value.data() + plain, i - plain});
    text(entity);
    plain = i + 1;
  }
  // The tail after the last special character, or the whole value when there is none.
  text({value.data() + plain, value.size() - plain});
}

bool CgiOutput::file(const char* path) {
  const UniqueFd in(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!in.ok()) {
    return false;
  }
  std::array<char, 4096> buf;
  // A read interrupted by a signal is retried. End of file or any other read error ends the copy.
  while (ok_) {
    const ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    text({buf.data(), static_cast<std::size_t>(n)});
  }
  // Still true after a read error or a stopped output; only a failed open gives false.
  return true;
}

}  // namespace webform
