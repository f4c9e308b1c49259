/*
 * Tests compose_from_form, which merges a URL-encoded form into the stored Serial record, and
 * write_serial_json, which reports that record to the page. Each case builds a SettingsText with
 * settings_with and runs the call. A success is checked by the exact record text, and a refusal by
 * a reason found among the Findings. ReplyCapture catches the CGI output so the JSON body can be
 * cut out after the headers' blank line.
 */
#include "serial_form.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "cgi_output.h"
#include "reply_capture.h"

namespace gatewayform {
namespace {

// Thirteen quoted values that most cases start from; a form changes only the values it names.
constexpr std::string_view stored =
    R"("0","9600","8","0","1","0","0","1","0.0.0.0","4001","1","1","7000")";

// An empty record means no Serial record and zero headers. `headers` is the count of Serial parts
// the file is taken to hold. copy writes no terminator and copies at most size - 1 characters, so
// the last byte is never overwritten.
gatesettings::SettingsText settings_with(std::string_view record, int headers = 1) {
  gatesettings::SettingsText settings;
  settings.file_readable = true;
  settings.serial.found = !record.empty();
  record.copy(settings.serial.text.data(), settings.serial.text.size() - 1);
  settings.serial_headers = settings.serial.found ? headers : 0;
  return settings;
}

// Joins every finding, one per line, so a failure shows them all and find can search across them.
std::string all_problems(const gatesettings::Findings& problems) {
  std::string text;
  for (std::size_t i = 0; i < problems.count(); ++i) {
    text += std::string(problems[i].view()) + "\n";
  }
  return text;
}

struct FormCase {
  const char* what;
  std::string_view current;
  const char* form;
  // A null record means the case expects a refusal; `problem` is then a substring one of the
  // reasons must contain.
  const char* record;   // the record stored, or nullptr when refused
  const char* problem;  // a reason given when refused
};

TEST(ComposeFromForm, TakesWhatGateconfSetTakesAndRefusesWithItsReasons) {
  // Example: the form mode=1&host=gw.example.net&port=4002 on `stored` replaces the first, ninth
  // and tenth values and keeps the other ten. mode=1 alone is refused because the host stays
  // 0.0.0.0. The reasons show percent-decoded values (a%2Cb becomes a,b), except that a zero byte
  // is named without its value.
  const FormCase cases[] = {
      {"port and mode changed, the rest kept", stored, "mode=1&host=gw.example.net&port=4002",
       R"("1","9600","8","0","1","0","0","1","gw.example.net","4002","1","1","7000")", nullptr},
      {"the whole page", stored,
       "mode=0&baud=115200&data=7&parity=1&stop=2&flow=1&interface=0&protocol=0&host=0.0.0.0&"
       "port=5000",
       R"("0","115200","7","1","2","1","0","1","0.0.0.0","5000","0","0","7000")", nullptr},
      {"no stored record: built on the fallback", "", "port=4003",
       R"("0","115200","8","0","1","0","0","1","0.0.0.0","4003","1","1","6570")", nullptr},
      {"fields of no Serial value are ignored", stored, "port=4004&submit=Save",
       R"("0","9600","8","0","1","0","0","1","0.0.0.0","4004","1","1","7000")", nullptr},
      {"a client with no server to reach: gateconf check's reason", stored, "mode=1", nullptr,
       R"(Serial value 9 (host) "0.0.0.0": no server's address)"},
      {"port 0", stored, "port=0", nullptr, "port=0: must be 1 to 65535"},
      {"a rate the daemon does not know", stored, "baud=1000", nullptr, "baud=1000: must be 1200"},
      {"a word for a number", stored, "data=eight", nullptr, "data=eight: must be 5 to 8"},
      {"a comma in the host", stored, "host=a%2Cb", nullptr, "host=a,b: a host name"},
      {"a zero byte", stored, "host=a%00b", nullptr, "host: not a value the gateway reads"},
      {"a refused stored record is no base", R"("0","9600")", "port=4001", nullptr,
       "the current record is not one the daemon reads"},
  };
  for (const FormCase& c : cases) {
    gatesettings::RecordText record{};
    gatesettings::Findings problems;
    // Only `composed` counts as success; both `refused` and `not_sent` make ok false.
    const bool ok = compose_from_form(c.form, settings_with(c.current), record, problems) ==
                    PartOutcome::composed;
    if (c.record != nullptr) {
      EXPECT_TRUE(ok) << c.what << "\n" << all_problems(problems);
      EXPECT_EQ(std::string(record.data()), c.record) << c.what;
    } else {
      EXPECT_FALSE(ok) << c.what;
      EXPECT_NE(all_problems(problems).find(c.problem), std::string::npos)
          << c.what << "\n"
          << all_problems(problems);
    }
  }
}

// Two Serial parts give exactly one reason and a refusal, but only when the form names a Serial
// value. A form that names none returns not_sent and adds no finding.
TEST(ComposeFromForm, RefusesWhenTheFileHoldsSerialTwice) {
  gatesettings::RecordText record{};
  gatesettings::Findings problems;
  EXPECT_EQ(compose_from_form("port=4001", settings_with(stored, 2), record, problems),
            PartOutcome::refused);
  EXPECT_EQ(all_problems(problems), "[Serial] appears 2 times; leave one and set again\n");
  // A form without a Serial value leaves the record alone, whatever it is.
  gatesettings::Findings none;
  EXPECT_EQ(
      compose_from_form("packet_end_ms=auto&submit=Save", settings_with(stored, 2), record, none),
      PartOutcome::not_sent);
  EXPECT_EQ(none.count(), 0U);
}

// Keeps what follows the first blank line, the end of the CGI headers.
std::string serial_json(std::string_view record) {
  ReplyCapture reply;
  CgiOutput out{reply.fd()};
  write_serial_json(out, settings_with(record));
  const std::string text = reply.text();
  return text.substr(text.find("\n\n") + 2);
}

// rfind with position 0 matches only at the start, so a result of 0 means the body begins with
// this text.
TEST(SerialJson, EveryValueAsTheDaemonReadsIt) {
  // The [Link] part follows (page_save_test.cpp).
  EXPECT_EQ(serial_json(stored).rfind(
                R"({"source":"record","mode":"0","baud":"9600","data":"8","parity":"0","stop":"1",)"
                R"("flow":"0","quiet":"0","visible":"1","host":"0.0.0.0","port":"4001",)"
                R"("interface":"1","protocol":"1","udp_src_port":"7000","link":{"fields":[)",
                0),
            0U);
  // A hand-edited host reaches the page as text, never as markup.
  EXPECT_NE(serial_json(R"("1","9600","8","0","1","0","0","1","<b>\","4001")")
                .find(R"("host":"\u003cb\u003e\\")"),
            std::string::npos);
  // With no stored record, the reply is built on the fallback values and says so in `source`.
  EXPECT_NE(serial_json("").find(R"({"source":"fallback","mode":"0","baud":"115200")"),
            std::string::npos);
  // A record that the daemon would not read is reported with its problems and none of its values,
  // so no port field appears.
  const std::string refused = serial_json(R"("0","9600")");
  EXPECT_EQ(refused.rfind(R"({"source":"refused","problems":["Serial record: 4 double quotes)", 0),
            0U)
      << refused;
  EXPECT_EQ(refused.find("\"port\""), std::string::npos);
}

// A read error is not treated as a missing record. It gives a 500 status and the strerror text for
// EACCES, not the fallback.
TEST(SerialJson, AFileThatCannotBeReadIsNoMissingRecord) {
  gatesettings::SettingsText settings;
  settings.read_error = EACCES;
  ReplyCapture reply;
  CgiOutput out{reply.fd()};
  write_serial_json(out, settings);
  const std::string text = reply.text();
  EXPECT_EQ(text.rfind("Status: 500 Internal Server Error\n", 0), 0U) << text;
  EXPECT_NE(text.find(R"({"source":"unreadable","error":"Permission denied"})"), std::string::npos)
      << text;
}

}  // namespace
}  // namespace gatewayform
