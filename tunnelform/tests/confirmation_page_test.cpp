/*
 * Tests write_confirmation_page: the CGI head, a Status line first for refusals, then the header
 * file, the device's form and the footer file. Each test works in its own temporary directory. The
 * page files are rewritten for every case, and stderr is captured around each call so its one line
 * can be checked. The cases cover missing, empty and very large page files, every refusal outcome
 * with an escaped reason, and a server that stops reading.
 */
#include "confirmation_page.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace tunnelform {
namespace {

const std::string form_saved =
    "<form action=\"/config/ipsec.shtml\" method=POST>\n"
    "IPSec configuration successfully save and apply</br>\n"
    "<input type=submit value=\"OK\" style='height: 25px; width: 100px'>\n"
    "</form>\n";
const std::string form_not_saved =
    "<form action=\"/config/ipsec.shtml\" method=POST>\n"
    "IPSec configuration could not be saved and was not applied</br>\n"
    "<input type=submit value=\"OK\" style='height: 25px; width: 100px'>\n"
    "</form>\n";

// The head every reply carries; a refusal puts its Status and Allow lines before it.
const std::string head_ok =
    "Content-Type: text/html\nCache-Control: no-store\nX-Content-Type-Options: nosniff\n\n";

class ConfirmationPage : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "tunnelform-page-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, hence the writable pattern.data().
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const char* name) const { return dir_ + "/" + name; }

  static void put_file(const std::string& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
  }

  // Runs the page writer with the given page files (nullopt: no such file)
  // and returns what it wrote and what it printed on stderr.
  std::pair<std::string, std::string> page(const std::optional<std::string>& header,
                                           const std::optional<std::string>& footer,
                                           Outcome outcome = Outcome::saved,
                                           std::string_view detail = {}) {
    // Both files are removed first so a file from an earlier case in the same loop never leaks
    // into the next.
    std::filesystem::remove(path("header.html"));
    std::filesystem::remove(path("footer.html"));
    if (header) {
      put_file(path("header.html"), *header);
    }
    if (footer) {
      put_file(path("footer.html"), *footer);
    }
    const std::string out_path = path("out");
    const int fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    testing::internal::CaptureStderr();
    write_confirmation_page(fd, path("header.html").c_str(), path("footer.html").c_str(), outcome,
                            detail);
    const std::string err = testing::internal::GetCapturedStderr();
    ::close(fd);
    std::ifstream in(out_path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return {text.str(), err};
  }

  std::string dir_;
};

TEST_F(ConfirmationPage, FormTextIsTheDevicesOwn) {
  // Pins the form's exact length, so any change to the form constants shows here.
  EXPECT_EQ(form_saved.size(), 175u);
  EXPECT_EQ(std::string(form_open) + std::string(saved_line) + std::string(form_close), form_saved);
}

// A missing header gives only the head and no body at all. A missing footer still gives header and
// form. The 10 MiB header checks that the file is copied whole, not cut to a buffer.
TEST_F(ConfirmationPage, PageFileCases) {
  const std::string big_header(10u << 20, 'h');
  const std::string big_footer(5000, 'f');
  struct Case {
    const char* what;
    std::optional<std::string> header, footer;
    std::string expected;
  } cases[] = {
      {"normal", "<html><body>\n", "</body></html>\n",
       "<html><body>\n" + form_saved + "</body></html>\n"},
      {"missing header", std::nullopt, "</body></html>\n", ""},
      {"empty header", "", "F\n", form_saved + "F\n"},
      {"header smaller than the form", "H", "", "H" + form_saved},
      {"footer larger than the header", "H", big_footer, "H" + form_saved + big_footer},
      {"missing footer", "H", std::nullopt, "H" + form_saved},
      {"10 MiB header", big_header, "F", big_header + form_saved + "F"},
  };
  for (const Case& c : cases) {
    const auto [out, err] = page(c.header, c.footer);
    EXPECT_TRUE(out == head_ok + c.expected)
        << c.what << ": got " << out.size() << " bytes: " << out.substr(0, 300);
    // stderr is expected to hold one line with the header file's size, -1 when there is no header
    // file.
    const long long size = c.header ? static_cast<long long>(c.header->size()) : -1;
    EXPECT_EQ(err, "fstatus.st_size " + std::to_string(size) + "\n") << c.what;
  }
}

// Every refusal keeps the page's markup, gives its reason under the "could
// not be saved" line and carries the status a script can act on.
TEST_F(ConfirmationPage, RefusalsGiveStatusAndReason) {
  const struct {
    Outcome outcome;
    std::string status;
    std::string reason;
  } cases[] = {
      {Outcome::refused_sender, "Status: 403 Forbidden\n", "another site&#39;s &lt;page&gt;"},
      {Outcome::use_post, "Status: 405 Method Not Allowed\nAllow: GET, HEAD, POST\n",
       "a GET stores nothing"},
      {Outcome::wrong_method, "Status: 405 Method Not Allowed\nAllow: GET, HEAD, POST\n",
       "only GET, HEAD and POST"},
      {Outcome::bad_body, "Status: 400 Bad Request\n", "not a whole form"},
      {Outcome::nothing_to_store, "Status: 400 Bad Request\n", "no IPsec setting"},
      {Outcome::value_refused, "Status: 400 Bad Request\n", "longer than 1023"},
      {Outcome::not_written, "Status: 500 Internal Server Error\n", "could not be written"},
  };
  const std::string not_saved_start =
      "<form action=\"/config/ipsec.shtml\" method=POST>\n"
      "IPSec configuration could not be saved and was not applied</br>\nReason: ";
  const std::string not_saved_end =
      "</br>\n<input type=submit value=\"OK\" style='height: 25px; width: 100px'>\n</form>\n";
  for (const auto& c : cases) {
    // The detail holds a quote and angle brackets: the refused_sender case expects it HTML-escaped
    // as &#39; and &lt; &gt; in the page.
    const auto [out, err] = page("H", "F", c.outcome, "another site's <page>");
    const std::string head = c.status + head_ok;
    ASSERT_EQ(out.substr(0, head.size()), head) << c.reason;
    const std::string body = out.substr(head.size());
    EXPECT_EQ(body.substr(0, 1 + not_saved_start.size()), "H" + not_saved_start) << c.reason;
    EXPECT_NE(body.find(c.reason), std::string::npos) << body;
    // The footer comes straight after the form's closing tag, with nothing between them.
    EXPECT_EQ(body.substr(body.size() - not_saved_end.size() - 1), not_saved_end + "F") << body;
    EXPECT_EQ(body.find("successfully"), std::string::npos);
  }
}

// The read end of the pipe is closed, so every write fails at once. SIGPIPE is ignored so the
// failure comes back as an error instead of ending the process. The test passes if the writer
// simply returns.
TEST_F(ConfirmationPage, GivesUpQuietlyWhenTheServerStopsReading) {
  put_file(path("header.html"), std::string(1u << 20, 'h'));
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  const auto old = std::signal(SIGPIPE, SIG_IGN);
  testing::internal::CaptureStderr();
  write_confirmation_page(fds[1], path("header.html").c_str(), path("footer.html").c_str(),
                          Outcome::saved);
  testing::internal::GetCapturedStderr();
  (void)std::signal(SIGPIPE, old);
  ::close(fds[1]);
}

}  // namespace
}  // namespace tunnelform
