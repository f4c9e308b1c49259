// ini_putrecord: a section whose body is one record line, such as "Serial".
// Where the record goes, what stays, and what is refused.
#include <gtest/gtest.h>

#include <string>

#include "ini_fixture.h"

namespace {

// Ten quoted fields with no '=', the kind of line a key lookup skips.
constexpr const char* kRecord = R"("0","9600","8","0","1","0","0","1","0.0.0.0","4001")";

struct RecordCase {
  const char* name;
  std::string before;
  std::string after;  // after storing kRecord in [Serial]
};

class IniRecordTest : public IniFileTest, public ::testing::WithParamInterface<RecordCase> {};

// Besides the exact bytes, the record must read back as the whole section body, and no new file
// may stay beside the INI file.
TEST_P(IniRecordTest, ReplacesTheBodyAndKeepsTheRest) {
  write_file(GetParam().before);
  ASSERT_EQ(ini_putrecord("Serial", kRecord, path_.c_str()), 1);
  EXPECT_EQ(read_file(), GetParam().after);
  EXPECT_EQ(section("Serial"), kRecord);
  EXPECT_EQ(stray_files(), "");
}

// R is the stored record and Old the one it replaces; the short names keep the rows readable.
const std::string R = kRecord;
const std::string Old = R"("1","115200","8","0","1","0","0","1","10.0.0.1","5000")";

// Every body line of [Serial] goes, keys and other records included, but blank and comment lines
// after the last one stay. The record takes the file's CRLF line end. A last line without a line
// end gets LF. [serial] differs from [Serial], so a new section is added at the end.
INSTANTIATE_TEST_SUITE_P(
    Table, IniRecordTest,
    ::testing::Values(
        RecordCase{"Replace", "[Serial]\n" + Old + "\n[WAN]\nmode=0\n",
                   "[Serial]\n" + R + "\n[WAN]\nmode=0\n"},
        RecordCase{"ReplaceCrlf", "[Serial]\r\n" + Old + "\r\n[WAN]\r\nmode=0\r\n",
                   "[Serial]\r\n" + R + "\r\n[WAN]\r\nmode=0\r\n"},
        RecordCase{"ReplaceEveryBodyLine",
                   "[Serial]\n" + Old + "\n\"2\"\nstray=1\n\n; next\n[WAN]\n",
                   "[Serial]\n" + R + "\n\n; next\n[WAN]\n"},
        RecordCase{"ReplaceLastLineWithoutLineEnd", "[WAN]\nmode=1\n[Serial]\n" + Old,
                   "[WAN]\nmode=1\n[Serial]\n" + R + "\n"},
        RecordCase{"EmptySection", "[Serial]\n[WAN]\n", "[Serial]\n" + R + "\n[WAN]\n"},
        RecordCase{"EmptySectionAtEndWithoutLineEnd", "[WAN]\n[Serial]",
                   "[WAN]\n[Serial]\n" + R + "\n"},
        RecordCase{"AddSection", "[WAN]\nmode=0\n", "[WAN]\nmode=0\n[Serial]\n" + R + "\n"},
        RecordCase{"AddSectionAfterLineWithoutLineEnd", "[WAN]\nmode=0",
                   "[WAN]\nmode=0\n[Serial]\n" + R + "\n"},
        RecordCase{"AddSectionNamesAreExact", "[serial]\n" + Old + "\n",
                   "[serial]\n" + Old + "\n[Serial]\n" + R + "\n"},
        RecordCase{"AddSectionToEmptyFile", "", "[Serial]\n" + R + "\n"}),
    [](const auto& row) { return std::string(row.param.name); });

// With no file, the store makes one holding just the header and the record.
TEST_F(IniFileTest, RecordMakesANewFile) {
  ASSERT_EQ(ini_putrecord("Serial", kRecord, path_.c_str()), 1);
  EXPECT_EQ(read_file(), "[Serial]\n" + R + "\n");
}

// Each refused line would not read back as one record: it is empty, two lines, a key, a header, a
// comment, or has blanks that trimming would drop. A ']' in the section name, a [Serial] that
// appears twice and a null argument are refused too.
TEST_F(IniFileTest, RecordRefusalsLeaveTheFileAlone) {
  const std::string before = "[Serial]\n" + Old + "\n[WAN]\nmode=0\n";
  const std::string twice = before + "[Serial]\n\"x\"\n";
  struct Refusal {
    const char* section;
    const char* line;
    const std::string* file;
  };
  const Refusal refusals[] = {{"Serial", "", &before},        {"Serial", "\"a\"\n[WAN]", &before},
                              {"Serial", "a=b", &before},     {"Serial", "[WAN]", &before},
                              {"Serial", "; x", &before},     {"Serial", " \"a\"", &before},
                              {"Serial", "\"a\"\t", &before}, {"Se]rial", "\"a\"", &before},
                              {"Serial", kRecord, &twice},    {nullptr, kRecord, &before},
                              {"Serial", nullptr, &before}};
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(std::string(r.line == nullptr ? "(null)" : r.line));
    write_file(*r.file);
    EXPECT_EQ(ini_putrecord(r.section, r.line, path_.c_str()), 0);
    EXPECT_EQ(read_file(), *r.file);
    EXPECT_EQ(stray_files(), "");
  }
}

}  // namespace
