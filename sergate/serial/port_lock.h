// The serial port is sergate's alone while it runs. Serial programs on Linux
// keep out of each other's way by three conventions, and sergate follows all
// three, so whichever one another program honours, it sees the port taken:
//   - a UUCP lock file /var/lock/LCK..<tty> (HDB format: the owner's PID as
//     ten characters, right-aligned, and a newline), as minicom, ser2net and
//     the lockdev users do;
//   - flock() on the open port, as picocom and others built with it do;
//   - TIOCEXCL on the open port: a further open() of the terminal fails with
//     EBUSY, except for a privileged process.
// The decisions (what a lock file says, who holds a flock) are plain
// functions; the I/O around them is thin.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace port_lock {

// Where the lock files live on the device (under the device root on a PC).
inline constexpr std::string_view lock_folder = "/var/lock";
inline constexpr std::string_view lock_prefix = "LCK..";

// "/var/lock/LCK..<basename of port>" into `out`, null-terminated. False when
// the port has no basename ("", "/dev/") or the name does not fit.
bool lock_file_name(std::string_view port, std::span<char> out);

// The PID a lock file names: HDB ASCII (blanks, digits, an optional newline)
// or the old 4-byte binary form. 0 when the content names no PID.
pid_t parse_lock_pid(std::string_view content);

// The lock file's content for `pid`: ten characters, right-aligned, newline.
std::array<char, 11> format_lock_pid(pid_t pid);

enum class Verdict {
  take,        // no lock file: create one
  ours,        // it already names this process
  stale,       // it names a process that is gone: remove it and take the port
  unreadable,  // it names no PID: nothing can hold it, remove it and take the port
  held,        // a live process holds the port: refuse
};

struct Judgement {
  Verdict verdict;
  pid_t pid;  // the PID the file names, 0 when none
};

// What to do with an existing lock file of this content. `alive` says whether
// a PID belongs to a running process.
Judgement judge_lock(std::string_view content, pid_t self, bool (*alive)(pid_t));

// The PID holding a flock on the file (dev, ino) according to one line of
// /proc/locks ("1: FLOCK  ADVISORY  WRITE 4242 00:19:3 0 EOF"); 0 when the
// line is about another file, another kind of lock, or a waiter ("->").
pid_t flock_holder(std::string_view proc_locks_line, dev_t dev, ino_t ino);

// Who holds the port when sergate may not have it.
struct Holder {
  pid_t pid = 0;                 // 0: not known (hidden, or no lock names it)
  std::array<char, 32> name{};   // /proc/<pid>/comm, "" when unreadable
  std::array<char, 128> lock{};  // the lock file that names it, "" for a flock
};

enum class Take {
  taken,        // the lock file is sergate's now
  unavailable,  // no lock file could be made (folder missing or read-only):
                // the flock and TIOCEXCL on the port still guard it
  held,         // another live process holds it: `holder` says who
};

// Takes the lock file for `port` before the port is opened. Created
// atomically: a temporary file with the PID is linked into place, so no other
// program ever reads a half-written lock. Stale and unreadable ones are taken
// over, with a line saying so. Call once, before the threads start.
Take take_lock_file(const char* port, Holder& holder);

// Guards an open port: flock(LOCK_EX | LOCK_NB) and TIOCEXCL. False when
// another open file of the port holds a flock; `holder` then says who.
bool claim_port(int fd, const char* port, Holder& holder);

// Who holds a flock on `port`, from /proc/locks (hidden under some service
// sandboxes: the holder is then unknown).
void find_flock_holder(const char* port, Holder& holder);

// The refusal line: which program holds the port, with its PID.
void report_port_taken(const char* port, const Holder& holder);

// Gives the port up at the end of the process: clears TIOCEXCL on `fd` (a
// terminal another process keeps open would otherwise stay exclusive for the
// next sergate) and removes the lock file if it still names this process.
// Safe from any thread; only the first call acts.
void release(int fd);

}  // namespace port_lock
