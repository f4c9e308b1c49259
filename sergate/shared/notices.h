// Timestamped notice lines of connection events:
// "[MM/DD/YYYY hh:mm:ss] " + text + CR LF.
#pragma once

#include <ctime>
#include <span>

inline constexpr int notice_line_size = 1024;

// Composes the notice line for `text` at local time `when` into `line`
// (NUL-terminated, cut to fit); returns its length, CR LF included.
int format_notice(const std::tm& when, const char* text, std::span<char> line);

// Logs the notice of a connection event (printf-style text) on standard
// error, when verbose is set.
void log_notice(const char* format, ...) __attribute__((format(printf, 1, 2)));
