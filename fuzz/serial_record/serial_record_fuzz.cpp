// The "Serial" record of the settings store: any bytes, up to the 511 the
// store hands over. A refused record leaves the settings untouched; an
// accepted one had at least 20 quotes, an even count, and its host fits with
// its ending zero.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "gateway_state.h"
#include "serial_record.h"
#include "serial_section.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > 511) {
    return 0;
  }
  // A buffer of exactly the record's size, so a read past it is caught.
  const std::vector<char> record(data, data + size);
  const std::string_view text{record.data(), record.size()};

  SerialSettings settings;
  settings.port = 4321;  // a marker a refusal must leave in place
  const int result = parse_serial_record(text, settings);
  FUZZ_CHECK(result == 0 || result == -1);

  std::size_t quotes = 0;
  for (const char c : text) {
    quotes += c == '"' ? 1 : 0;
  }
  if (result == -1) {
    FUZZ_CHECK(settings.port == 4321);
  } else {
    FUZZ_CHECK(quotes >= 20 && quotes % 2 == 0);
    const char* host = settings.hostipaddr.data();
    const std::size_t host_len = ::strnlen(host, settings.hostipaddr.size());
    FUZZ_CHECK(host_len < settings.hostipaddr.size());
    // The host is text of the record.
    FUZZ_CHECK(host_len == 0 || text.find(std::string_view{host, host_len}) != text.npos);
  }

  // The store's entry point on the same bytes agrees, and fills the records
  // only when it accepts.
  port_info.baudrate = -7;
  const int section_result = parse_serial_section(record.data(), static_cast<int>(record.size()));
  FUZZ_CHECK(section_result == result);
  FUZZ_CHECK((port_info.baudrate == -7) == (result == -1));
  // The count the store gives for a missing section, and none at all.
  FUZZ_CHECK(parse_serial_section(record.data(), -1) == -1);
  FUZZ_CHECK(parse_serial_section(nullptr, static_cast<int>(record.size())) == -1);
  return 0;
}
