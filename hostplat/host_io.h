// Small helpers shared by the host platform library's files: whole reads and
// writes that survive signals, and a diagnostic line that leaves errno alone
// for the caller's perror.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <span>
#include <utility>

#include "unique_fd.h"

namespace hostplat {

// Reads until the buffer is full or the end of the input; the count, -1 on error.
ssize_t read_full(int fd, std::span<char> buf);

// Writes every byte; false on error.
bool write_all(int fd, std::span<const char> bytes);

// One diagnostic line through ORLUNE_printf; errno is kept for the caller.
void report(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace hostplat
