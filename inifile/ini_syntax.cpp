#include "ini_syntax.h"

#include <algorithm>
#include <cstring>

namespace ini {

void LineScanner::start_line() {
  phase_ = Phase::leading;
  kind_ = LineKind::blank;
  matched_ = 0;
  pending_blanks_ = 0;
  pending_match_ = true;
  section_match_ = false;
  key_match_ = true;
  has_equals_ = false;
}

ByteRole LineScanner::feed(char c) {
  switch (phase_) {
    case Phase::leading:
      if (is_blank(c)) {
        return ByteRole::other;
      }
      if (c == ';' || c == '#') {
        kind_ = LineKind::comment;
        phase_ = Phase::rest;
        return ByteRole::other;
      }
      if (c == '[') {
        kind_ = LineKind::header;
        phase_ = Phase::header_name;
        return ByteRole::other;
      }
      kind_ = LineKind::entry;
      phase_ = Phase::key;
      key_byte(c);
      return ByteRole::entry;
    case Phase::header_name:
      if (c == ']') {
        section_match_ = matched_ == section_.size();
        phase_ = Phase::rest;
      } else if (matched_ < section_.size() && section_[matched_] == c) {
        ++matched_;
      } else {
        matched_ = section_.size() + 1;  // can never match again
      }
      return ByteRole::other;
    case Phase::key:
      key_byte(c);
      return ByteRole::entry;
    case Phase::value_leading:
      if (is_blank(c)) {
        return ByteRole::entry;
      }
      phase_ = Phase::value;
      return ByteRole::value;
    case Phase::value:
      return ByteRole::value;
    case Phase::rest:
      break;
  }
  return kind_ == LineKind::entry ? ByteRole::entry : ByteRole::other;
}

void LineScanner::key_byte(char c) {
  if (c == '=') {
    // Blanks before the "=" are not part of the key.
    key_match_ = key_match_ && matched_ == key_.size();
    has_equals_ = true;
    phase_ = Phase::value_leading;
    return;
  }
  if (!key_match_) {
    return;
  }
  if (is_blank(c)) {
    // Inside the key only if something other than blanks follows.
    const std::size_t at = matched_ + pending_blanks_;
    pending_match_ = pending_match_ && at < key_.size() && key_[at] == c;
    ++pending_blanks_;
    return;
  }
  if (pending_blanks_ > 0) {
    key_match_ = pending_match_;
    matched_ += pending_blanks_;
    pending_blanks_ = 0;
    pending_match_ = true;
  }
  key_match_ = key_match_ && matched_ < key_.size() && key_[matched_] == c;
  ++matched_;
}

void ValueCopy::put(char c) {
  if (seen_ == 0) {
    first_ = c;
  }
  ++seen_;
  if (!is_blank(c)) {
    trimmed_ = seen_;
    last_ = c;
  }
  // One byte more than fits: a quoted value loses its first byte later.
  if (stored_ < size_) {
    buf_[stored_++] = c;
  }
}

std::size_t ValueCopy::finish() {
  std::size_t length = trimmed_;
  if (length >= 2 && first_ == '"' && last_ == '"') {
    length = std::min(length - 2, size_ - 1);
    std::memmove(buf_, buf_ + 1, length);
  } else {
    length = std::min(length, size_ - 1);
  }
  buf_[length] = '\0';
  return length;
}

bool needs_quotes(std::string_view value) {
  if (value.empty()) {
    return false;
  }
  if (is_blank(value.front()) || is_blank(value.back())) {
    return true;
  }
  return value.size() >= 2 && value.front() == '"' && value.back() == '"';
}

namespace {

// CR or LF would end the line early and let the rest forge other lines.
bool holds_line_end(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

bool valid_section(std::string_view section) {
  return !section.empty() && !holds_line_end(section) &&
         section.find(']') == std::string_view::npos;
}

bool valid_key(std::string_view key) {
  if (key.empty() || holds_line_end(key) || key.find('=') != std::string_view::npos) {
    return false;
  }
  // Otherwise the line would read back as a header, a comment or another key.
  if (key.front() == '[' || key.front() == ';' || key.front() == '#') {
    return false;
  }
  return !is_blank(key.front()) && !is_blank(key.back());
}

bool valid_value(std::string_view value) { return !holds_line_end(value); }

// A record line follows the rules of a key: read back, it is then a body line
// of its own, exactly as written.
bool valid_record(std::string_view line) { return valid_key(line); }

}  // namespace ini
