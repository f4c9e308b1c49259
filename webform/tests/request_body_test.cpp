/*
 * Tests plan_body against a table of CGI variable sets, and read_body against a pipe that stands
 * in for standard input. The read_body cases cover an exact read, input that ends early, input
 * that is already closed, and a deadline that has passed.
 */
#include "request_body.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <string>
#include <string_view>

namespace webform {
namespace {

// One row: the CGI variables in, with nullptr for an unset one, and the use and length expected
// out.
struct PlanCase {
  const char* what;
  const char* method;
  const char* type;
  const char* length;
  BodyUse use;
  std::size_t bytes;
};

TEST(PlanBody, OnlyAFormPostOfOurSizeIsRead) {
  constexpr const char* form = "application/x-www-form-urlencoded";
  // The size limit is tested from both sides, 16384 taken and 16385 refused. The huge number
  // checks that parsing stops before it can overflow.
  const PlanCase cases[] = {
      {"form POST", "POST", form, "42", BodyUse::form, 42},
      {"charset parameter", "POST", "application/x-www-form-urlencoded; charset=UTF-8", "1",
       BodyUse::form, 1},
      {"type in upper case", "POST", "Application/X-WWW-Form-Urlencoded", "1", BodyUse::form, 1},
      {"largest", "POST", form, "16384", BodyUse::form, body_size},
      // The query string, as before.
      {"GET", "GET", form, "42", BodyUse::none, 0},
      {"run by hand", nullptr, nullptr, nullptr, BodyUse::none, 0},
      {"POST without body", "POST", nullptr, nullptr, BodyUse::none, 0},
      {"POST with empty body", "POST", form, "0", BodyUse::none, 0},
      // Reported as not saved rather than as saved with nothing stored.
      {"too large", "POST", form, "16385", BodyUse::refused, 0},
      {"far too large", "POST", form, "99999999999999999999999", BodyUse::refused, 0},
      {"negative", "POST", form, "-1", BodyUse::refused, 0},
      {"not a number", "POST", form, "12a", BodyUse::refused, 0},
      {"empty length", "POST", form, "", BodyUse::refused, 0},
      {"multipart", "POST", "multipart/form-data; boundary=x", "10", BodyUse::refused, 0},
      {"plain text", "POST", "text/plain", "10", BodyUse::refused, 0},
      {"no type", "POST", nullptr, "10", BodyUse::refused, 0},
      {"type as a prefix", "POST", "application/x-www-form-urlencodedx", "1", BodyUse::refused, 0},
  };
  for (const PlanCase& c : cases) {
    const BodyPlan plan = plan_body(c.method, c.type, c.length);
    EXPECT_EQ(plan.use, c.use) << c.what;
    EXPECT_EQ(plan.length, c.bytes) << c.what;
  }
}

// A pipe standing for the web server's side of standard input.
class BodyPipe {
 public:
  // O_CLOEXEC keeps both ends out of any program the test process starts.
  BodyPipe() { EXPECT_EQ(::pipe2(fds_.data(), O_CLOEXEC), 0); }
  ~BodyPipe() {
    ::close(fds_[0]);
    // After a test closes the writer, close_writer has set it to -1, so the destructor does not
    // close it a second time.
    close_writer();
  }
  void send(std::string_view text) const {
    EXPECT_EQ(::write(fds_[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void close_writer() {
    if (fds_[1] >= 0) {
      ::close(fds_[1]);
      fds_[1] = -1;
    }
  }
  [[nodiscard]] int reader() const { return fds_[0]; }

 private:
  // -1 marks an end that is closed or was never opened.
  std::array<int, 2> fds_{-1, -1};
};

TEST(ReadBody, TakesExactlyTheLengthAndFailsOnAShortOrStalledBody) {
  const auto soon = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(5); };
  std::array<char, 8> out{};
  {
    BodyPipe pipe;
    pipe.send("rip=1&pfs=0");  // more than the length: the rest stays unread
    // The span's size, 5, is the length read_body must fill, so it returns true after exactly
    // "rip=1".
    ASSERT_TRUE(read_body(pipe.reader(), std::span<char>(out.data(), 5), soon()));
    EXPECT_EQ(std::string_view(out.data(), 5), "rip=1");
  }
  {
    BodyPipe pipe;  // the client went away halfway
    pipe.send("rip");
    pipe.close_writer();
    // After the three bytes, read returns 0 at end of input, which read_body takes as failure.
    EXPECT_FALSE(read_body(pipe.reader(), std::span<char>(out.data(), 5), soon()));
  }
  {
    BodyPipe pipe;  // closed standard input
    pipe.close_writer();
    EXPECT_FALSE(read_body(pipe.reader(), std::span<char>(out.data(), 5), soon()));
  }
  {
    BodyPipe pipe;  // a stalled client: the deadline has passed
    pipe.send("ri");
    // With the deadline at now, the time left is at most 0, so read_body returns false before
    // polling, even though two bytes wait.
    EXPECT_FALSE(
        read_body(pipe.reader(), std::span<char>(out.data(), 5), std::chrono::steady_clock::now()));
  }
  EXPECT_FALSE(read_body(-1, std::span<char>(out.data(), 5), soon()));
}

}  // namespace
}  // namespace webform
