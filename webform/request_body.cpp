/*
 * Decides from the CGI variables whether a POST body is read and how long it is, then reads
 * exactly that many bytes before a deadline. plan_body comes first: read_body is handed a buffer
 * sized to a form plan's length, so it never reads beyond the body the server announced.
 */
#include "request_body.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "ascii_case.h"
#include "text_part.h"

namespace webform {
namespace {

// "application/x-www-form-urlencoded", in any case, with or without
// parameters such as "; charset=UTF-8".
bool is_form_type(std::string_view type) {
  constexpr std::string_view form = "application/x-www-form-urlencoded";
  // Keeps only the media type before any parameter: "application/x-www-form-urlencoded ;
  // charset=UTF-8" leaves the type and a trailing blank, which the loop trims.
  type = basics::text_part(type, 0, type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) {
    type.remove_suffix(1);
  }
  return basics::same_text_any_case(type, form);
}

// A plain decimal number no larger than `limit`; -1 otherwise.
long long parse_length(std::string_view text, std::size_t limit) {
  if (text.empty()) {
    return -1;
  }
  long long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return -1;
    }
    value = value * 10 + (c - '0');
    // Checked after each digit, so the value never grows past limit*10+9 and cannot overflow:
    // "16385" fails at its last digit against 16384.
    if (value > static_cast<long long>(limit)) {
      return -1;
    }
  }
  return value;
}

}  // namespace

BodyPlan plan_body(const char* method, const char* content_type, const char* content_length) {
  if (method == nullptr || std::string_view(method) != "POST" || content_length == nullptr) {
    return {};
  }
  const long long length = parse_length(content_length, body_size);
  if (length < 0) {
    return {BodyUse::refused, 0};
  }
  // Tested before the type, so an empty POST of any type falls back to the query string.
  if (length == 0) {
    return {};
  }
  if (content_type == nullptr || !is_form_type(content_type)) {
    return {BodyUse::refused, 0};
  }
  return {BodyUse::form, static_cast<std::size_t>(length)};
}

bool read_body(int fd, std::span<char> out, std::chrono::steady_clock::time_point deadline) {
  std::size_t got = 0;
  while (got < out.size()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return false;
    }
    pollfd wait{fd, POLLIN, 0};
    // poll gets only the time left, so a stalled client ends the wait at the deadline instead of
    // blocking in read.
    const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready <= 0) {
      return false;
    }
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    }
    // A read of 0 is end of input before the announced length arrived.
    if (n <= 0) {
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace webform
