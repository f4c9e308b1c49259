// The settings file's text with a new Serial record: only the record's lines
// change, every other byte stays.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "record_edit.h"

namespace {

using gatesettings::EditOutcome;

// The record that every case writes, longer than 16 bytes.
constexpr std::string_view record = R"("1","9600","8","0","1","0","0","1","gw","4001")";

struct EditCase {
  const char* name;
  std::string file;
  // Every table case below expects done; the refusals are tested separately.
  std::string expected;  // "" when refused
};

class RecordEditTest : public ::testing::TestWithParam<EditCase> {};

TEST_P(RecordEditTest, ReplacesOnlyTheRecord) {
  const EditCase& c = GetParam();
  // 1024 bytes is enough room for every table case.
  std::array<char, 1024> out{};
  const gatesettings::Edit edit = gatesettings::replace_serial_record(c.file, record, out);
  ASSERT_EQ(edit.outcome, EditOutcome::done);
  EXPECT_EQ(std::string(out.data(), edit.size), c.expected);
}

// A std::string copy, so the expected texts can be built with "+".
const std::string r{record};

// Cases: comment lines inside [Serial] stay and only record lines change; record lines after the
// first are dropped; CRLF lines give the new record CRLF; a section without a record gets it right
// after its header; a missing line end is added before a new [Serial]; a lowercase [serial] is
// left alone and a new section is appended.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordEditTest,
    ::testing::Values(
        // The shipped example: the field legend above the record stays.
        EditCase{"CommentsInsideSerialStay",
                 "; head\n\n[Serial]\n; mode,baud\n\"0\",\"115200\"\n  # after\n\n[WAN]\nmode=1\n",
                 "; head\n\n[Serial]\n; mode,baud\n" + r + "\n  # after\n\n[WAN]\nmode=1\n"},
        EditCase{"FurtherRecordLinesGo", "[Serial]\n\"a\"\n;c\n\"b\"\n[WAN]\n",
                 "[Serial]\n" + r + "\n;c\n[WAN]\n"},
        EditCase{"CrLfLinesKeepTheirEndings", "[Serial]\r\n; c\r\n\"0\"\r\n[WAN]\r\nmode=1\r\n",
                 "[Serial]\r\n; c\r\n" + r + "\r\n[WAN]\r\nmode=1\r\n"},
        EditCase{"EmptySectionGetsTheRecordAfterItsHeader", "[Serial]\n; only a comment\n[WAN]\n",
                 "[Serial]\n" + r + "\n; only a comment\n[WAN]\n"},
        EditCase{"HeaderWithoutLineEnd", "[WAN]\nmode=1\n[Serial]",
                 "[WAN]\nmode=1\n[Serial]\n" + r + "\n"},
        EditCase{"NoSectionIsAddedAtTheEnd", "[WAN]\nmode=1",
                 "[WAN]\nmode=1\n[Serial]\n" + r + "\n"},
        EditCase{"EmptyFile", "", "[Serial]\n" + r + "\n"},
        EditCase{"LookalikeSectionIsLeftAlone", "[serial]\n\"0\"\n",
                 "[serial]\n\"0\"\n[Serial]\n" + r + "\n"},
        EditCase{"LastRecordLineWithoutLineEnd", "[Serial]\n\"0\"", "[Serial]\n" + r + "\n"}),
    [](const auto& row) { return std::string(row.param.name); });

// Two exact [Serial] sections are refused rather than one being picked. A 16-byte buffer cannot
// hold even the record, so the edit reports too_large.
TEST(RecordEditTest, RefusesTwoSectionsAndTooSmallABuffer) {
  std::array<char, 1024> out{};
  EXPECT_EQ(gatesettings::replace_serial_record("[Serial]\n\"a\"\n[Serial]\n\"b\"\n", record, out)
                .outcome,
            EditOutcome::serial_twice);
  std::array<char, 16> small{};
  EXPECT_EQ(gatesettings::replace_serial_record("[Serial]\n\"a\"\n", record, small).outcome,
            EditOutcome::too_large);
}

}  // namespace
