// gateconf: the device's settings file in words, checked, and the "Serial"
// record written from named values.
//   gateconf [-f FILE] show | check | set serial name=value...
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>

#include "device_path.h"
#include "ini_file.h"
#include "serial_set.h"
#include "settings_check.h"
#include "settings_show.h"
#include "settings_text.h"
#include "standard_streams.h"

namespace {

constexpr const char* settings_file = "/media/realroot/nvram.ini";

// Exit statuses: 0 done (check: no problem), 1 problems found or refused,
// 2 a wrong command line or a file that cannot be written.
constexpr int status_ok = 0;
constexpr int status_problems = 1;
constexpr int status_usage = 2;

void print_usage(std::FILE* out) {
  gateconf::print(
      out, "%s",
      "Usage: gateconf [-f FILE] show\n"
      "       gateconf [-f FILE] check\n"
      "       gateconf [-f FILE] set serial name=value...\n"
      "\n"
      "The device's settings file (default /media/realroot/nvram.ini under DEVICE_ROOT):\n"
      "  show   the settings in words, as sergate and tunnelform act on them\n"
      "  check  each value the daemon would misread or refuse; exit status 1 if any\n"
      "  set    writes the Serial record; names: mode (server, client), baud, data,\n"
      "         parity (none, even, odd), stop, flow (none, hardware, xonxoff), quiet,\n"
      "         visible, host, port, interface (rs232, rs485), protocol (tcp, udp),\n"
      "         udp_src_port. Values not named keep what the record holds.\n"
      "-f | --file FILE   another settings file\n"
      "-h | --help        this text\n");
}

int run_check(const char* path) {
  gateconf::SettingsText text;
  gateconf::read_settings(path, text);
  gateconf::Findings findings;
  gateconf::check_settings(text, findings);
  for (std::size_t i = 0; i < findings.count(); ++i) {
    gateconf::print(stdout, "%s: %s\n", path, findings[i].c_str());
  }
  if (findings.count() == 0) {
    gateconf::print(stdout, "%s: no problems found\n", path);
    return status_ok;
  }
  return status_problems;
}

int run_set(const char* path, std::span<const char* const> words) {
  if (words.empty() || std::string_view{words[0]} != "serial" || words.size() < 2) {
    print_usage(stderr);
    return status_usage;
  }
  gateconf::SettingsText text;
  gateconf::read_settings(path, text);
  if (text.serial_headers > 1) {
    gateconf::print(stderr, "gateconf: %s: [Serial] appears %d times; leave one and set again\n",
                    path, text.serial_headers);
    return status_problems;
  }
  gateconf::RecordText record{};
  gateconf::Findings problems;
  const std::string_view current = text.serial.found ? text.serial.view() : std::string_view{};
  if (!gateconf::compose_serial(words.subspan(1), current, record, problems)) {
    for (std::size_t i = 0; i < problems.count(); ++i) {
      gateconf::print(stderr, "gateconf: %s\n", problems[i].c_str());
    }
    gateconf::print(stderr, "gateconf: %s left as it was\n", path);
    return status_problems;
  }
  if (ini_putrecord("Serial", record.data(), path) != 1) {
    gateconf::print(stderr, "gateconf: %s: cannot be written\n", path);
    return status_usage;
  }
  gateconf::print(stdout, "%s: [Serial] %s\n", path, record.data());
  return status_ok;
}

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
    if ((option == "-f" || option == "--file") && at + 1 < args.size()) {
      path = args[at + 1];
      at += 2;
      continue;
    }
    print_usage(stderr);
    return status_usage;
  }
  if (at >= args.size() || path[0] == '\0') {
    print_usage(stderr);
    return status_usage;
  }
  const std::string_view command{args[at]};
  if (command == "show" && at + 1 == args.size()) {
    gateconf::SettingsText text;
    gateconf::read_settings(path, text);
    gateconf::show_settings(path, text, stdout);
    return status_ok;
  }
  if (command == "check" && at + 1 == args.size()) {
    return run_check(path);
  }
  if (command == "set") {
    return run_set(path, args.subspan(at + 1));
  }
  print_usage(stderr);
  return status_usage;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything is opened: the settings file must never take descriptor 1 or 2.
  (void)standard_streams::ensure_open();
  const int status = run({argv, static_cast<std::size_t>(argc)});
  // Output that could not be written (a full disk, a closed pipe) fails the run.
  if (gateconf::print_failed(stdout)) {
    return status_usage;
  }
  return status;
}
