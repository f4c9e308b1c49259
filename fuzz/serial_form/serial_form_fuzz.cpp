// A Serial settings form as anyone may post it to gatewayform: any bytes as
// the body, composed onto a fixed stored record. A form is stored only as a
// record the daemon reads back with no finding and exactly as sent; a
// refused form always says why; a field's decoded value never outgrows its
// buffer.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "form_fields.h"
#include "fuzz_check.h"
#include "serial_form.h"
#include "serial_record.h"

namespace {

constexpr std::string_view stored =
    R"("0","9600","8","0","1","0","0","1","0.0.0.0","4001","1","1","7000")";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view form{reinterpret_cast<const char*>(data), size};

  std::array<char, 8> small{};
  if (gatewayform::form_field(form, "port", small) == gatewayform::FieldRead::found) {
    FUZZ_CHECK(std::memchr(small.data(), '\0', small.size()) != nullptr);
  }

  gatesettings::SettingsText settings;
  settings.file_readable = true;
  settings.serial.found = true;
  stored.copy(settings.serial.text.data(), settings.serial.text.size() - 1);
  settings.serial_headers = 1;
  gatesettings::RecordText record{};
  gatesettings::Findings problems;
  if (gatewayform::compose_from_form(form, settings, record, problems)) {
    FUZZ_CHECK(problems.count() == 0);
    gatesettings::Findings check;
    gatesettings::check_record(record.data(), check);
    FUZZ_CHECK(check.count() == 0);
    SerialSettings parsed;
    FUZZ_CHECK(parse_serial_record(record.data(), parsed) == 0);
    std::array<char, 128> port{};
    if (gatewayform::form_field(form, "port", port) == gatewayform::FieldRead::found) {
      // A port stored is the port sent (digits only, 1 to 65535).
      FUZZ_CHECK(std::strtol(port.data(), nullptr, 10) == parsed.port);
    }
  } else {
    FUZZ_CHECK(problems.count() > 0);
  }
  return 0;
}
