// gateconf check and set for the "[Modbus]" section: each refused value with
// its range and the default sergate keeps; unknown keys; a set that writes
// every key named or none.
#include "modbus_section.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using gatesettings::Findings;
using gatesettings::SettingsText;

// Turns findings into strings so whole lists compare with one EXPECT_EQ.
std::vector<std::string> lines_of(const Findings& found) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < found.count(); ++i) {
    lines.emplace_back(found[i].view());
  }
  return lines;
}

// The same fresh-folder setup as the Link tests, with its own folder prefix.
class ModbusFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "modbuscheck-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    file_ = folder_ / "nvram.ini";
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  void write(const std::string& text) const { std::ofstream(file_) << text; }
  [[nodiscard]] std::string contents() const {
    std::ostringstream text;
    text << std::ifstream(file_).rdbuf();
    return text.str();
  }
  // Reads the file as gateconf does, for check_modbus and read_modbus.
  [[nodiscard]] SettingsText read() const {
    SettingsText text;
    gatesettings::read_settings(file_.c_str(), text);
    return text;
  }

  std::filesystem::path folder_;
  std::filesystem::path file_;
};

TEST_F(ModbusFile, CheckNamesEachValueSergateRefuses) {
  struct Case {
    const char* section;
    std::vector<std::string> findings;
  };
  // The file holds only the case's text, with no Serial section. An empty text and valid values
  // give nothing; "on" fails the 0-or-1 rule; 5 is below the 10 ms floor; "Enabled" counts as an
  // unknown key.
  const Case cases[] = {
      {"", {}},
      {"[Modbus]\nenabled=1\nmasters=8\nretries=3\n", {}},
      {"[Modbus]\nenabled=on\nresponse_timeout_ms=5\n",
       {"[Modbus] enabled \"on\": not 0 or 1 (0 or 1); sergate keeps the default 0",
        "[Modbus] response_timeout_ms \"5\": out of range (10 to 60000); sergate keeps the "
        "default 1000"}},
      {"[Modbus]\n; a comment\nEnabled=1\n",
       {"[Modbus] \"Enabled\": not a key sergate reads; it is ignored (keys are lower case, e.g. "
        "enabled)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    write(c.section);
    Findings found;
    gatesettings::check_modbus(read(), found);
    EXPECT_EQ(lines_of(found), c.findings);
  }
  // In the values read, the junk masters value does not fail the read; it appears as a default
  // while turnaround_ms=20 is taken.
  write("[Modbus]\nenabled=1\nmasters=junk\nturnaround_ms=20\n");
  EXPECT_EQ(gatesettings::read_modbus(read()), (modbus::ModbusSettings{true, 4, 1000, 20, 0}));
}

TEST_F(ModbusFile, SetWritesEveryKeyNamedOrNone) {
  write("[Link]\npacket_size=100\n");
  gatesettings::ModbusChange change;
  Findings problems;
  // "masters= 6", with a blank after "=", is accepted, and the last repeat wins, so masters=6 is
  // written.
  const std::vector<const char*> good{"enabled=1", "masters=2", "masters= 6"};
  ASSERT_TRUE(gatesettings::compose_modbus(good, change, problems)) << lines_of(problems)[0];
  ASSERT_EQ(gatesettings::write_modbus_change(file_.c_str(), change), 0);
  // [Modbus] is added after the existing [Link], whose text stays unchanged.
  EXPECT_EQ(contents(), "[Link]\npacket_size=100\n[Modbus]\nenabled=1\nmasters=6\n");

  // retries=1 is valid and gets no line; each of the other three words gets its own problem, in
  // word order.
  const std::vector<const char*> bad{"retries=1", "masters=0", "mode=rtu", "enabled"};
  EXPECT_FALSE(gatesettings::compose_modbus(bad, change, problems));
  EXPECT_EQ(lines_of(problems), (std::vector<std::string>{
                                    "modbus: masters \"0\": out of range (1 to 8)",
                                    "modbus: \"mode\" is not a name of [Modbus]: enabled, masters, "
                                    "response_timeout_ms, turnaround_ms, retries",
                                    "modbus: \"enabled\" is not name=value"}));
}

}  // namespace
