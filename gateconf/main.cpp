// gateconf: the device's settings file in words, checked, and the "Serial"
// record written from named values.
//   gateconf [-f FILE] show | check | set serial [--from-defaults] name=value...
//   gateconf [-f FILE] set link name=value...
//   gateconf [-f FILE] set modbus name=value...
//   gateconf status [--json]
#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <span>
#include <string_view>

#include "device_path.h"
#include "link_set.h"
#include "modbus_section.h"
#include "serial_set.h"
#include "settings_check.h"
#include "settings_disk.h"
#include "settings_show.h"
#include "settings_text.h"
#include "settings_write.h"
#include "standard_streams.h"
#include "status_client.h"
#include "status_words.h"

#ifndef GATEWAY_VERSION
#define GATEWAY_VERSION "unknown"
#endif

namespace {

// The path as the device sees it. run wraps it in device::Path, whose ok() is false when the path
// under DEVICE_ROOT does not fit; that only matters when no -f names another file.
constexpr const char* settings_file = "/media/realroot/nvram.ini";

// Exit statuses: 0 done (check: no problem), 1 problems found or refused,
// 2 a wrong command line or a file that cannot be read or written.
constexpr int status_ok = 0;
constexpr int status_problems = 1;
// Also returned by main, whatever the command's own status was, when anything written to standard
// output failed.
constexpr int status_usage = 2;

// Called with stdout for -h or --help, which exits 0, and with stderr when no command follows the
// options, which exits 2.
void print_usage(std::FILE* out) {
  gatesettings::print(
      out, "%s",
      "Usage: gateconf [-f FILE] show\n"
      "       gateconf [-f FILE] check\n"
      "       gateconf [-f FILE] set serial [--from-defaults] name=value...\n"
      "       gateconf [-f FILE] set link name=value...\n"
      "       gateconf [-f FILE] set modbus name=value...\n"
      "       gateconf status [--json]\n"
      "\n"
      "The device's settings file (default /media/realroot/nvram.ini under DEVICE_ROOT):\n"
      "  show   the settings in words, as sergate and tunnelform act on them\n"
      "  check  each value the daemon would misread or refuse; exit status 1 if any\n"
      "  set    writes the Serial record; names: mode (server, client), baud, data,\n"
      "         parity (none, even, odd), stop, flow (none, hardware, xonxoff), quiet,\n"
      "         visible, host, port, interface (rs232, rs485), protocol (tcp, udp),\n"
      "         udp_src_port. Values not named keep what the record holds.\n"
      "         --from-defaults: start from the fallback record's values instead\n"
      "  set link  writes keys of the [Link] section (read by sergate at start):\n"
      "         packet_end_ms     1-60000 or auto: silence that ends a serial packet (100)\n"
      "         packet_size       1-3840: more gathered than this leaves at once (1400)\n"
      "         idle_timeout_s    0-86400: a TCP client without data is cut; 0 never (300)\n"
      "         idle_counts_sent  0/1: data sent to the client counts as activity (0)\n"
      "         half_close_grace_ms  0-60000: a half-closed client waits for its answer "
      "(1000)\n"
      "         udp_first_datagram   0/1: the UDP client's empty first datagram (1)\n"
      "  set modbus  writes keys of the [Modbus] section (read by sergate at start):\n"
      "         enabled           0/1: the TCP server is a Modbus TCP to RTU gateway (0)\n"
      "         masters           1-8: Modbus TCP masters connected at once (4)\n"
      "         response_timeout_ms  10-60000: a silent slave gets exception 0x0B (1000)\n"
      "         turnaround_ms     0-10000: pause after a broadcast (100)\n"
      "         retries           0-3: resends after a broken answer or none (0)\n"
      "status  what sergate is doing: state, peer, bytes, drops, line errors;\n"
      "         --json: as one JSON object. Exit status 1 when sergate does not answer\n"
      "-f | --file FILE   another settings file\n"
      "-h | --help        this text\n"
      "--version          the version\n");
}

// A wrong command line: what was wrong, and where to read more.
int usage_error(const char* what, std::string_view word) {
  // The word is printed with a precision because a string_view need not end in a zero. The result
  // is returned so that callers can hand it straight back from run.
  gatesettings::print(stderr, "gateconf: %s \"%.*s\"\nTry 'gateconf --help' for more.\n", what,
                      static_cast<int>(word.size()), word.data());
  return status_usage;
}

// Reads the file; false, with the reason said, when it exists but cannot be
// read (a missing file is the daemon's fallback, which the callers show).
bool read_or_say(const char* path, gatesettings::SettingsText& text) {
  gatesettings::read_settings(path, text);
  // ENOENT is let through, so a missing file goes on to be shown or checked as the daemon's
  // fallback. Any other error, such as EACCES, stops the command with status 2.
  if (text.read_error != 0 && text.read_error != ENOENT) {
    gatesettings::print(
        stderr, "gateconf: %s: cannot be read: %s\n", path,
        std::strerror(text.read_error));  // NOLINT(concurrency-mt-unsafe): one thread
    return false;
  }
  return true;
}

// Prints each finding of check_settings on its own line, prefixed with the path, and exits 1 if
// there is any. An unreadable file exits 2 before any check is made.
int run_check(const char* path) {
  gatesettings::SettingsText text;
  if (!read_or_say(path, text)) {
    return status_usage;
  }
  gatesettings::Findings findings;
  gatesettings::check_settings(text, findings);
  for (std::size_t i = 0; i < findings.count(); ++i) {
    gatesettings::print(stdout, "%s: %s\n", path, findings[i].c_str());
  }
  if (findings.count() == 0) {
    gatesettings::print(stdout, "%s: no problems found\n", path);
    return status_ok;
  }
  return status_problems;
}

// The device's settings file on a device without its settings partition:
// said on standard error after a save, and in the status. A file named with
// -f is the caller's own and gets no such line.
void say_if_not_kept(bool device_file, std::FILE* out = stderr, const char* label = "gateconf") {
  // device_file is false for a file named with -f, so such a file never gets the line. The text is
  // settings_disk::until_power_off, printed with a precision because it is a string_view.
  if (device_file && !settings_disk::mounted()) {
    gatesettings::print(out, "%s: %.*s\n", label,
                        static_cast<int>(settings_disk::until_power_off.size()),
                        settings_disk::until_power_off.data());
  }
}

// compose_link checks every name=value word before anything is written. One bad word leaves the
// file untouched and exits 1, a failed write exits 2, and a success echoes each key as composed.
int run_set_link(const char* path, bool device_file, std::span<const char* const> words) {
  if (words.empty()) {
    return usage_error("set link: name=value words must follow", "link");
  }
  gatesettings::LinkChange change;
  gatesettings::Findings problems;
  if (!gatesettings::compose_link(words, change, problems)) {
    for (std::size_t i = 0; i < problems.count(); ++i) {
      gatesettings::print(stderr, "gateconf: %s\n", problems[i].c_str());
    }
    gatesettings::print(stderr, "gateconf: %s left as it was\n", path);
    return status_problems;
  }
  // The result carries ok and an errno value. The Modbus writer below returns the errno value
  // alone, with 0 meaning success.
  const gatesettings::LinkWriteResult written = gatesettings::write_link_change(path, change);
  if (!written.ok) {
    gatesettings::print(stderr, "gateconf: %s: cannot be written: %s\n", path,
                        std::strerror(written.error));  // NOLINT(concurrency-mt-unsafe): one thread
    return status_usage;
  }
  // change.keys[i] points at the key's description, which supplies the name. change.values[i] is
  // printed with %s, so it must end in a zero.
  for (std::size_t i = 0; i < change.count; ++i) {
    const std::string_view name = change.keys[i]->name;
    gatesettings::print(stdout, "%s: [Link] %.*s=%s\n", path, static_cast<int>(name.size()),
                        name.data(), change.values[i].data());
  }
  gatesettings::print(stdout, "%s: sergate reads [Link] when it starts: restart it\n", path);
  say_if_not_kept(device_file);
  return status_ok;
}

int run_set_modbus(const char* path, bool device_file, std::span<const char* const> words) {
  if (words.empty()) {
    return usage_error("set modbus: name=value words must follow", "modbus");
  }
  gatesettings::ModbusChange change;
  gatesettings::Findings problems;
  if (!gatesettings::compose_modbus(words, change, problems)) {
    for (std::size_t i = 0; i < problems.count(); ++i) {
      gatesettings::print(stderr, "gateconf: %s\n", problems[i].c_str());
    }
    gatesettings::print(stderr, "gateconf: %s left as it was\n", path);
    return status_problems;
  }
  // Unlike the link writer, an int comes back here: 0 on success, otherwise an errno value for
  // strerror.
  const int error = gatesettings::write_modbus_change(path, change);
  if (error != 0) {
    gatesettings::print(stderr, "gateconf: %s: cannot be written: %s\n", path,
                        std::strerror(error));  // NOLINT(concurrency-mt-unsafe): one thread
    return status_usage;
  }
  for (std::size_t i = 0; i < change.count; ++i) {
    const std::string_view name = change.keys[i]->name;
    gatesettings::print(stdout, "%s: [Modbus] %.*s=%s\n", path, static_cast<int>(name.size()),
                        name.data(), change.values[i].data());
  }
  gatesettings::print(stdout, "%s: sergate reads [Modbus] when it starts: restart it\n", path);
  say_if_not_kept(device_file);
  return status_ok;
}

// words[0] picks the record. link and modbus go straight to their own writers, so the
// --from-defaults flag, the option scan and the duplicate-header check apply only to serial. For
// example, "set serial --from-defaults baud=9600" leaves from_defaults true and the words
// {"baud=9600"}.
int run_set(const char* path, bool device_file, std::span<const char* const> words) {
  if (words.empty()) {
    return usage_error("set: a record must follow, such as", "serial");
  }
  if (std::string_view{words[0]} == "link") {
    return run_set_link(path, device_file, words.subspan(1));
  }
  if (std::string_view{words[0]} == "modbus") {
    return run_set_modbus(path, device_file, words.subspan(1));
  }
  if (std::string_view{words[0]} != "serial") {
    return usage_error("set: unknown record", words[0]);
  }
  words = words.subspan(1);
  bool from_defaults = false;
  if (!words.empty() && std::string_view{words[0]} == "--from-defaults") {
    from_defaults = true;
    words = words.subspan(1);
  }
  if (words.empty()) {
    return usage_error("set serial: name=value words must follow", "serial");
  }
  // --from-defaults counts only as the first word after serial. Any later word starting with '-'
  // is refused here, so "set serial baud=9600 --from-defaults" exits 2 before the file is read.
  const auto option =
      std::find_if(words.begin(), words.end(), [](const char* word) { return word[0] == '-'; });
  if (option != words.end()) {
    return usage_error("set serial: unknown option", *option);
  }
  gatesettings::SettingsText text;
  if (!read_or_say(path, text)) {
    return status_usage;
  }
  // With two or more [Serial] headers nothing is composed or written; the user is told to leave
  // one, and the run exits 1.
  if (text.serial_headers > 1) {
    gatesettings::print(stderr,
                        "gateconf: %s: [Serial] appears %d times; leave one and set again\n", path,
                        text.serial_headers);
    return status_problems;
  }
  gatesettings::RecordText record{};
  gatesettings::Findings problems;
  // A file without a [Serial] record passes an empty view, so compose_serial gets no current text
  // to keep values from.
  const std::string_view current = text.serial.found ? text.serial.view() : std::string_view{};
  if (!gatesettings::compose_serial(words, current, from_defaults, record, problems)) {
    for (std::size_t i = 0; i < problems.count(); ++i) {
      gatesettings::print(stderr, "gateconf: %s\n", problems[i].c_str());
    }
    gatesettings::print(stderr, "gateconf: %s left as it was\n", path);
    return status_problems;
  }
  // written.created only changes the wording of the confirmation line, to "created with [Serial]
  // ...".
  const gatesettings::WriteResult written = gatesettings::write_serial_record(path, record.data());
  if (!written.ok) {
    gatesettings::print(stderr, "gateconf: %s: cannot be written: %s\n", path,
                        std::strerror(written.error));  // NOLINT(concurrency-mt-unsafe): one thread
    return status_usage;
  }
  gatesettings::print(stdout, "%s: %s[Serial] %s\n", path, written.created ? "created with " : "",
                      record.data());
  say_if_not_kept(device_file);
  return status_ok;
}

// Asks the running sergate for its status, on its socket.
int run_status(std::span<const char* const> words) {
  // Only --json is accepted; naming it more than once is harmless. Any other word exits 2 before
  // the socket is tried.
  bool json = false;
  for (const char* word : words) {
    if (std::string_view{word} != "--json") {
      return usage_error("status: unknown word", word);
    }
    json = true;
  }
  gatestatus::GatewayStatus status;
  const gatestatus::StatusResult result = gatestatus::read_status(status);
  // With the status when there is one (standard error beside JSON), or alone.
  if (result != gatestatus::StatusResult::ok || json) {
    // The plain-text success case gets the same line later, on stdout and labelled "settings",
    // after the status itself.
    say_if_not_kept(true);
  }
  // Each StatusResult value has its own case. Every failure prints one line on stderr and exits 1;
  // only ok falls through to the output.
  switch (result) {
    case gatestatus::StatusResult::ok:
      break;
    case gatestatus::StatusResult::not_running:
      gatesettings::print(stderr, "gateconf: sergate is not running\n");
      return status_problems;
    case gatestatus::StatusResult::refused:
      gatesettings::print(stderr,
                          "gateconf: sergate refused to answer: run gateconf status as root\n");
      return status_problems;
    case gatestatus::StatusResult::bad_reply:
      gatesettings::print(stderr, "gateconf: sergate did not answer as expected\n");
      return status_problems;
  }
  if (json) {
    // The size is twice the status answer's maximum. len bounds the print because the JSON text is
    // not printed as a zero-ended string.
    std::array<char, 2 * gatestatus::status_answer_max> text{};
    const std::size_t len = gatestatus::status_json(status, text);
    gatesettings::print(stdout, "%.*s\n", static_cast<int>(len), text.data());
    return status_ok;
  }
  // The current time is passed together with the status to show_status.
  gateconf::show_status(status, std::time(nullptr), stdout);
  say_if_not_kept(true, stdout, "settings");
  return status_ok;
}

// Options are read until the first word that does not start with '-'; --help and --version end the
// run there. For example, "gateconf -f /tmp/x.ini show" sets path to "/tmp/x.ini", leaves at at 3
// and makes the command "show".
int run(std::span<char* const> args) {
  const device::Path device_file{settings_file};
  const char* path = device_file.c_str();
  std::size_t at = 1;
  while (at < args.size() && args[at][0] == '-') {
    const std::string_view option{args[at]};
    if (option == "-h" || option == "--help") {
      print_usage(stdout);
      return status_ok;
    }
    if (option == "--version") {
      gatesettings::print(stdout, "gateconf (router-gateway) %s\n", GATEWAY_VERSION);
      return status_ok;
    }
    if (option == "-f" || option == "--file") {
      // Both a missing file name and an empty one are refused with status 2.
      if (at + 1 >= args.size() || args[at + 1][0] == '\0') {
        return usage_error("a file name must follow", option);
      }
      path = args[at + 1];
      at += 2;
      continue;
    }
    return usage_error("unknown option", option);
  }
  if (at >= args.size()) {
    print_usage(stderr);
    return status_usage;
  }
  // The comparison is between pointers: path still holds device_file's own buffer only when no -f
  // was given. So a too-long device path does not stop a run on a named file.
  if (!device_file.ok() && path == device_file.c_str()) {
    gatesettings::print(stderr,
                        "gateconf: the settings file's path under DEVICE_ROOT is too long\n");
    return status_usage;
  }
  const std::string_view command{args[at]};
  // show and check take no further words; set and status get the rest of the line as a span.
  const bool alone = at + 1 == args.size();
  if (command == "show" || command == "check") {
    if (!alone) {
      return usage_error("unexpected word after the command:", args[at + 1]);
    }
    if (command == "check") {
      return run_check(path);
    }
    gatesettings::SettingsText text;
    if (!read_or_say(path, text)) {
      return status_usage;
    }
    gateconf::show_settings(path, text, stdout);
    return status_ok;
  }
  if (command == "set") {
    // device_file is true only when no -f was given, which is the same pointer comparison as
    // above. It decides whether the save is followed by the until-power-off line.
    return run_set(path, path == device_file.c_str(), args.subspan(at + 1));
  }
  if (command == "status") {
    // status talks to the socket and does not use path, so -f has no effect on it.
    return run_status(args.subspan(at + 1));
  }
  return usage_error("unknown command", command);
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything is opened: the settings file must never take descriptor 1 or 2.
  (void)standard_streams::ensure_open();
  // Output to a reader that has gone fails (and is reported by the exit
  // status) instead of ending the program half-way through a write.
  (void)std::signal(SIGPIPE, SIG_IGN);
  // args[0] is the program name, which is why run starts reading at index 1.
  const int status = run({argv, static_cast<std::size_t>(argc)});
  // Output that could not be written (a full disk, a closed pipe) fails the run.
  if (gatesettings::print_failed(stdout)) {
    return status_usage;
  }
  return status;
}
