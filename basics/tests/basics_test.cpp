// The shared small pieces: case folding of ASCII letters only, and the wait
// for one descriptor until a deadline.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <array>

#include "ascii_case.h"
#include "clocks.h"
#include "poll_until.h"
#include "text_part.h"
#include "unique_fd.h"

namespace {

TEST(AsciiCase, FoldsAsciiLettersOnly) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const std::array<Case, 6> cases{{
      {"Serial", "SERIAL", true},
      {"text/plain", "Text/Plain", true},
      {"", "", true},
      {"Serial", "Seria", false},
      {"@[", "`{", false},  // the neighbours of the letters are not letters
      {"\xc3\x89t\xc3\xa9", "\xc3\xa9T\xc3\xa9", false},  // bytes past ASCII stay as they are
  }};
  for (const Case& c : cases) {
    EXPECT_EQ(basics::same_text_any_case(c.a, c.b), c.same) << c.a << " ~ " << c.b;
  }
  EXPECT_EQ(basics::ascii_upper('z'), 'Z');
  EXPECT_EQ(basics::ascii_upper('{'), '{');
  EXPECT_EQ(basics::ascii_lower('@'), '@');
}

TEST(PollUntil, ReadyBeforeTheDeadlineAndNotAfterIt) {
  std::array<int, 2> ends{};
  ASSERT_EQ(::pipe(ends.data()), 0);
  const UniqueFd read_end{ends[0]};
  const UniqueFd write_end{ends[1]};
  // Nothing to read: the wait ends at its deadline, not before.
  const std::int64_t start = basics::monotonic_ms();
  EXPECT_FALSE(basics::poll_until(read_end.get(), POLLIN, start + 30));
  EXPECT_GE(basics::monotonic_ms() - start, 30);
  // A deadline already passed does not wait at all, even for a ready descriptor.
  ASSERT_EQ(::write(write_end.get(), "x", 1), 1);
  EXPECT_FALSE(basics::poll_until(read_end.get(), POLLIN, basics::monotonic_ms() - 1));
  EXPECT_TRUE(basics::poll_until(read_end.get(), POLLIN, basics::monotonic_ms() + 5000));
}

TEST(Clocks, BootClockAndUptimeAgree) {
  const long uptime = basics::uptime_seconds();
  const std::int64_t boot_ms = basics::boot_clock_ms();
  EXPECT_GT(boot_ms, 0);
  // A started second counts as whole: uptime is the boot clock rounded up.
  EXPECT_GE(uptime * 1000 + 1000, boot_ms);
  EXPECT_LE(uptime * 1000, boot_ms + 1000);
}

}  // namespace

TEST(TextPart, ClipsAsSubstrDoesAndNeverThrows) {
  struct Case {
    std::size_t start, count;
    std::string_view part;
  };
  constexpr std::string_view text = "ttyS1";
  for (const Case c : {Case{0, 3, "tty"}, Case{3, std::string_view::npos, "S1"}, Case{5, 1, ""},
                       Case{9, 2, ""}, Case{1, 99, "tyS1"}, Case{0, 0, ""}}) {
    EXPECT_EQ(basics::text_part(text, c.start, c.count), c.part) << c.start << "," << c.count;
  }
}
