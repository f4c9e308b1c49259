/*
 * Keeps other programs off the serial port by a lock file naming the holder's PID, an exclusive
 * flock and the tty's exclusive mode. take_lock_file writes this PID into a temporary file and
 * hard-links it to the lock name, judging an existing lock by the PID it names and removing it
 * when that process is gone. claim_port takes the flock on the open port and, when another process
 * holds it, looks that process up in /proc/locks. report_port_taken words the holder found;
 * release, run once, drops exclusive mode and the lock file through the path take_lock_file
 * stored.
 */
#include "port_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "daemon_exports.h"
#include "device_path.h"
#include "text_part.h"
#include "unique_fd.h"

namespace port_lock {

namespace {

// Set once by take_lock_file before the threads start; read by release.
std::array<char, device::max_path> lock_path{};     // under the device root
std::array<char, device::max_path> lock_display{};  // the device's own path, for lines
// Set by take_lock_file when this process took or already owned the lock file; release removes the
// file only then.
std::atomic<bool> lock_held{false};
// Makes release run once however many paths call it.
std::atomic<bool> released{false};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_blank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// The next blank-separated word of `text`, which then starts after it.
std::string_view next_word(std::string_view& text) {
  while (!text.empty() && is_blank(text.front())) {
    text.remove_prefix(1);
  }
  const std::size_t end = std::min(text.find_first_of(" \t\n"), text.size());
  const std::string_view word = basics::text_part(text, 0, end);
  text.remove_prefix(end);
  return word;
}

template <typename Number>
bool parse_number(std::string_view text, Number& value, int base = 10) {
  // The whole text must be a number: "42" passes, "42x" and "" fail. Base 16 serves the device
  // numbers of /proc/locks.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return error == std::errc{} && end == text.data() + text.size();
}

// kill with signal 0 only checks the PID; EPERM means the process exists but belongs to another
// user, so it still counts as alive.
bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Reads at most out.size() - 1 bytes of a small file; -1 when it cannot be read.
ssize_t read_small_file(const char* path, std::span<char> out) {
  // O_NOFOLLOW refuses a symbolic link at the path; O_NONBLOCK keeps the open from waiting, as it
  // would on a FIFO.
  const UniqueFd fd{::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)};
  if (!fd.ok()) {
    return -1;
  }
  ssize_t n = 0;
  do {
    n = ::read(fd.get(), out.data(), out.size() - 1);
  } while (n < 0 && errno == EINTR);
  // On a failed read the buffer becomes empty text and -1 is returned.
  out[n > 0 ? static_cast<std::size_t>(n) : 0] = '\0';
  return n;
}

void read_program_name(pid_t pid, Holder& holder) {
  std::array<char, 32> path{};
  (void)std::snprintf(path.data(), path.size(), "/proc/%d/comm", static_cast<int>(pid));
  // comm ends with a newline, trimmed below; a process gone since the lock was read leaves the
  // name empty.
  if (read_small_file(path.data(), holder.name) <= 0) {
    holder.name[0] = '\0';
    return;
  }
  const std::string_view name = trim(holder.name.data());
  std::memmove(holder.name.data(), name.data(), name.size());
  holder.name[name.size()] = '\0';
}

void copy_text(std::string_view text, std::span<char> out) {
  const std::size_t n = std::min(text.size(), out.size() - 1);
  std::memcpy(out.data(), text.data(), n);
  out[n] = '\0';
}

// Writes the temporary file holding our PID, readable by all as lock files are.
bool write_pid_file(const char* path, int& error) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const UniqueFd fd{
        ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR)};
    if (!fd.ok()) {
      error = errno;
      if (error == EEXIST) {
        (void)::unlink(path);  // left by an earlier process of the same PID
        continue;
      }
      return false;
    }
    const auto text = format_lock_pid(::getpid());
    // A short write counts as a failure: the file must hold the whole 11-byte text before it is
    // linked.
    if (::fchmod(fd.get(), S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH) != 0 ||
        ::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      error = errno;
      (void)::unlink(path);
      return false;
    }
    return true;
  }
  return false;
}

}  // namespace

bool lock_file_name(std::string_view port, std::span<char> out) {
  // Only the last path part names the lock: "/dev/ttyUSB0" gives lock_folder, "/", lock_prefix and
  // "ttyUSB0". False when the port ends in "/" or the name does not fit out.
  const std::size_t slash = port.rfind('/');
  const std::string_view base =
      slash == std::string_view::npos ? port : basics::text_part(port, slash + 1);
  if (base.empty() || out.empty()) {
    return false;
  }
  const int n =
      std::snprintf(out.data(), out.size(), "%.*s/%.*s%.*s", static_cast<int>(lock_folder.size()),
                    lock_folder.data(), static_cast<int>(lock_prefix.size()), lock_prefix.data(),
                    static_cast<int>(base.size()), base.data());
  return n > 0 && static_cast<std::size_t>(n) < out.size();
}

pid_t parse_lock_pid(std::string_view content) {
  pid_t pid = 0;
  // The old binary form: a native int of four bytes, no text.
  if (content.size() == sizeof(int32_t) &&
      std::none_of(content.begin(), content.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    int32_t binary = 0;
    std::memcpy(&binary, content.data(), sizeof binary);
    return binary > 0 ? static_cast<pid_t>(binary) : 0;
  }
  // Blanks and the newline around the number are trimmed; zero, negative or non-numeric content
  // gives 0, meaning no PID.
  if (!parse_number(trim(content), pid) || pid <= 0) {
    return 0;
  }
  return pid;
}

std::array<char, 11> format_lock_pid(pid_t pid) {
  // "%10d\n" right-aligns the PID in ten columns: 1234 becomes six spaces, "1234", newline. The
  // 12-byte buffer holds snprintf's NUL, which the 11-byte result leaves out.
  std::array<char, 12> text{};
  (void)std::snprintf(text.data(), text.size(), "%10d\n", static_cast<int>(pid));
  std::array<char, 11> out{};
  std::memcpy(out.data(), text.data(), out.size());
  return out;
}

Judgement judge_lock(std::string_view content, pid_t self, bool (*alive)(pid_t)) {
  const pid_t pid = parse_lock_pid(content);
  if (pid == 0) {
    return {Verdict::unreadable, 0};
  }
  if (pid == self) {
    return {Verdict::ours, pid};
  }
  return {alive(pid) ? Verdict::held : Verdict::stale, pid};
}

// Reads one /proc/locks line such as "1: FLOCK ADVISORY WRITE 812 00:06:4157 0 EOF": PID 812 is
// returned when major 0, minor 6 and inode 4157 match the port, otherwise 0.
pid_t flock_holder(std::string_view line, dev_t dev, ino_t ino) {
  (void)next_word(line);  // "1:"
  std::string_view kind = next_word(line);
  if (kind == "->") {
    return 0;  // waits for the lock, does not hold it
  }
  (void)next_word(line);  // ADVISORY / MANDATORY
  (void)next_word(line);  // READ / WRITE
  pid_t pid = 0;
  if (kind != "FLOCK" || !parse_number(next_word(line), pid) || pid <= 0) {
    return 0;
  }
  // major:minor:inode, the device numbers in hexadecimal.
  std::string_view file = next_word(line);
  const std::size_t first = file.find(':');
  const std::size_t second = file.find(':', first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos) {
    return 0;
  }
  unsigned int file_major = 0;
  unsigned int file_minor = 0;
  unsigned long long file_ino = 0;
  if (!parse_number(basics::text_part(file, 0, first), file_major, 16) ||
      !parse_number(basics::text_part(file, first + 1, second - first - 1), file_minor, 16) ||
      !parse_number(basics::text_part(file, second + 1), file_ino)) {
    return 0;
  }
  const bool same = file_major == major(dev) && file_minor == minor(dev) && file_ino == ino;
  return same ? pid : 0;
}

Take take_lock_file(const char* port, Holder& holder) {
  // Two names of one port (a /dev/serial/by-id link and ttyUSB0) share one lock.
  std::array<char, PATH_MAX> real{};
  const char* named = ::realpath(port, real.data()) != nullptr ? real.data() : port;
  if (!lock_file_name(named, lock_display)) {
    ORLUNE_printf("Serial port lock: no lock file name for %s", port);
    return Take::unavailable;
  }
  const device::Path lock{lock_display.data()};
  std::array<char, 64> temp_name{};
  (void)std::snprintf(temp_name.data(), temp_name.size(), "%.*s/LTMP.%d",
                      static_cast<int>(lock_folder.size()), lock_folder.data(),
                      static_cast<int>(::getpid()));
  const device::Path temp{temp_name.data()};
  if (!lock.ok() || !temp.ok()) {
    ORLUNE_printf("Serial port lock: the path of %s is too long", lock_display.data());
    return Take::unavailable;
  }
  copy_text(lock.view(), lock_path);
  int error = 0;
  if (!write_pid_file(temp.c_str(), error)) {
    errno = error;
    ORLUNE_printf(
        "Serial port lock: cannot create %s: %m; the port is guarded by flock and TIOCEXCL only",
        lock_display.data());
    return Take::unavailable;
  }
  Take result = Take::held;
  // Three rounds: a stale file removed here may be replaced by another
  // program between our removal and our link.
  for (int round = 0; round < 3; ++round) {
    // link fails with EEXIST when the lock name exists, so the lock file appears whole, already
    // holding our PID, or not at all.
    if (::link(temp.c_str(), lock.c_str()) == 0) {
      result = Take::taken;
      break;
    }
    if (errno != EEXIST) {
      ORLUNE_printf(
          "Serial port lock: cannot create %s: %m; the port is guarded by flock and TIOCEXCL only",
          lock_display.data());
      result = Take::unavailable;
      break;
    }
    std::array<char, 64> content{};
    const ssize_t n = read_small_file(lock.c_str(), content);
    if (n < 0) {
      continue;  // removed meanwhile: try again
    }
    const Judgement judged =
        judge_lock({content.data(), static_cast<std::size_t>(n)}, ::getpid(), process_alive);
    if (judged.verdict == Verdict::ours) {
      result = Take::taken;
      break;
    }
    // A live holder: the result stays held, and its PID, program name and lock path go to holder
    // for the report.
    if (judged.verdict == Verdict::held) {
      holder.pid = judged.pid;
      read_program_name(judged.pid, holder);
      copy_text(lock_display.data(), holder.lock);
      break;
    }
    // Stale and unreadable files are both removed and the link is tried again in the next round.
    if (judged.verdict == Verdict::stale) {
      ORLUNE_printf("Serial port lock: %s named PID %d, which is gone; taken over",
                    lock_display.data(), static_cast<int>(judged.pid));
    } else {
      ORLUNE_printf("Serial port lock: %s named no process; taken over", lock_display.data());
    }
    (void)::unlink(lock.c_str());
  }
  (void)::unlink(temp.c_str());
  // The temporary file was removed just above in every case; a taken lock lives on through the
  // link. Only taken sets lock_held, so release removes nothing after held or unavailable.
  lock_held.store(result == Take::taken);
  return result;
}

void find_flock_holder(const char* port, Holder& holder) {
  struct stat st {};
  // The port's device and inode are what /proc/locks lines are matched against; a port that cannot
  // be stat'ed gives no holder.
  if (::stat(port, &st) != 0) {
    return;
  }
  const UniqueFd locks{::open("/proc/locks", O_RDONLY | O_CLOEXEC)};
  if (!locks.ok()) {
    return;
  }
  // Line by line through a fixed buffer; a line is well under 128 bytes.
  std::array<char, 4096> chunk{};
  std::size_t kept = 0;
  for (;;) {
    // Reads after the kept tail of an unfinished line, so a line split between two reads is
    // matched whole.
    const ssize_t n = ::read(locks.get(), chunk.data() + kept, chunk.size() - kept);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    const std::string_view text{chunk.data(), kept + static_cast<std::size_t>(n)};
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string_view::npos;
         end = text.find('\n', start)) {
      const pid_t pid =
          flock_holder(basics::text_part(text, start, end - start), st.st_dev, st.st_ino);
      // Our own flock entries are skipped; the first other holder found ends the search.
      if (pid > 0 && pid != ::getpid()) {
        holder.pid = pid;
        read_program_name(pid, holder);
        return;
      }
      start = end + 1;
    }
    kept = text.size() - start;
    if (kept == chunk.size()) {
      kept = 0;  // a line longer than the buffer is no lock line
    }
    std::memmove(chunk.data(), chunk.data() + start, kept);
  }
}

bool claim_port(int fd, const char* port, Holder& holder) {
  // Only EWOULDBLOCK, a lock held elsewhere, refuses the port; any other flock failure still lets
  // the port be used. TIOCEXCL then makes further opens of the tty fail with EBUSY for
  // unprivileged processes, and its failure is ignored.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    find_flock_holder(port, holder);
    return false;
  }
  (void)::ioctl(fd, TIOCEXCL);
  return true;
}

void report_port_taken(const char* port, const Holder& holder) {
  const char* how = holder.lock[0] != '\0' ? "lock file " : "a lock on the port";
  const char* lock = holder.lock.data();
  // PID 0: no holder was found, such as when /proc/locks lists no other holder or cannot be read.
  if (holder.pid == 0) {
    ORLUNE_printf("Serial port %s is in use by another program (its PID cannot be seen here)",
                  port);
  } else if (holder.name[0] == '\0') {
    ORLUNE_printf("Serial port %s is in use by PID %d (%s%s)", port, static_cast<int>(holder.pid),
                  how, lock);
  } else {
    ORLUNE_printf("Serial port %s is in use by %s (PID %d, %s%s)", port, holder.name.data(),
                  static_cast<int>(holder.pid), how, lock);
  }
}

void release(int fd) {
  if (released.exchange(true)) {
    return;
  }
  if (fd >= 0) {
    (void)::ioctl(fd, TIOCNXCL);
  }
  if (!lock_held.load()) {
    return;
  }
  std::array<char, 64> content{};
  const ssize_t n = read_small_file(lock_path.data(), content);
  // The file is removed only while it still names this process, so a lock file that now names
  // another process is left to it.
  if (n > 0 && parse_lock_pid({content.data(), static_cast<std::size_t>(n)}) == ::getpid()) {
    (void)::unlink(lock_path.data());
  }
}

}  // namespace port_lock
