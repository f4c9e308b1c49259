// The AT command table and the small pieces of an AT reply: the line
// terminator, the result codes and the line as the interpreter sees it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "line_buffer.h"

enum class AtAction {
  echo_off,
  echo_on,
  identification,
  error,
  operator_line,
  registration_line,
  signal_line,
  sim_state_line,
  nothing,
};

struct AtCommand {
  std::string_view text;  // matches every segment it is a prefix of
  AtAction action;
};

// Searched in this order for every segment, with no stop at the first match.
// Start-up lists it as the "Support command list".
inline constexpr std::array<AtCommand, 29> at_commands{{
    {"E0", AtAction::echo_off},
    {"E1", AtAction::echo_on},
    {"I1", AtAction::identification},
    {"I0", AtAction::identification},
    {"I", AtAction::identification},
    {"HO", AtAction::error},
    {"H0", AtAction::error},
    {"H", AtAction::error},
    {"O", AtAction::error},
    {"Z", AtAction::error},
    {"&F", AtAction::error},
    {"&V", AtAction::error},
    {"&W", AtAction::error},
    {"+CGDCONT", AtAction::error},
    {"+COPS?", AtAction::operator_line},
    {"+CREG?", AtAction::registration_line},
    {"+CSQ", AtAction::signal_line},
    {"+CPIN", AtAction::sim_state_line},
    {"+IFC", AtAction::error},
    {"+IPR", AtAction::error},
    {"$WORKM", AtAction::error},
    {"$WAUTH", AtAction::error},
    {"$WANST", AtAction::error},
    {"$DTPCF", AtAction::error},
    {"$DTPOS", AtAction::error},
    {"$DTPCS", AtAction::error},
    {"+++", AtAction::error},
    {"$REBOOT", AtAction::error},
    {"", AtAction::nothing},
}};

// The two bytes that end each reply line: CR LF for terminator classes 1 and
// 2, LF CR for classes 3 and 4.
struct Terminator {
  std::array<uint8_t, 2> bytes;
  [[nodiscard]] std::span<const uint8_t> view() const { return bytes; }
};
[[nodiscard]] Terminator terminator_for_class(int line_class);

// The longest result code: T "ERROR" T.
inline constexpr std::size_t max_result_code = 9;

// Appends the OK or ERROR code that `quiet` and `visible` ask for at
// reply[len]: nothing when quiet, T "OK" T / T "ERROR" T when visible, else
// CR '0' CR / CR '1' CR. Returns the count appended, -1 when it does not fit.
int append_result_code(std::span<uint8_t> reply, std::size_t len, const Terminator& t,
                       uint16_t quiet, uint16_t visible, bool error);

// Applies backspaces (BS removes the character before it) and fills
// `upper_case_buf` with the letters upper-cased and `arrange_buf` with the
// case kept. Returns the length of `upper_case_buf`.
uint32_t arrange_input(std::span<const uint8_t> line, LineBuffer& upper_case_buf,
                       LineBuffer& arrange_buf);
