/*
 * Checks write_answer_page by capturing the CGI reply it writes. A fixture puts a header file and
 * a footer file in the temporary directory. Each check looks at the status line, headers, escaping
 * and words for one Answer. The page files can be swapped for paths that do not exist, to show the
 * result page stands on its own.
 */
#include "answer_page.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "cgi_output.h"
#include "reply_capture.h"

namespace gatewayform {
namespace {

class AnswerPage : public ::testing::Test {
 protected:
  void SetUp() override {
    // Distinct markers in each file let the checks find where the header and footer were copied
    // into the reply.
    std::ofstream(header_) << "<html><body><h1>Router</h1>\n";
    std::ofstream(footer_) << "<p>footer</p></body></html>\n";
  }
  void TearDown() override {
    (void)std::remove(header_.c_str());
    (void)std::remove(footer_.c_str());
  }
  // with_files false points at paths that cannot exist, so the built-in markup is used instead of
  // the files.
  std::string page(const AnswerText& text, bool with_files = true) {
    ReplyCapture reply;
    CgiOutput out{reply.fd()};
    write_answer_page(out,
                      with_files ? PageFiles{header_.c_str(), footer_.c_str()}
                                 : PageFiles{"/nonexistent/h", "/nonexistent/f"},
                      text);
    return reply.text();
  }

  std::string header_ = ::testing::TempDir() + "gatewayform_header.html";
  std::string footer_ = ::testing::TempDir() + "gatewayform_footer.html";
};

TEST_F(AnswerPage, SavedSaysTheGatewayTakesItWhenItRestartsAndOffersTheRestart) {
  // The third member is raw record text; the check below expects its quotes escaped as &quot;.
  const std::string text = page({Answer::saved, nullptr, R"("0","9600")"});
  // rfind from position 0 only matches at the start, so this requires the reply to begin with the
  // Content-Type line.
  EXPECT_EQ(text.rfind("Content-Type: text/html; charset=utf-8\n", 0), 0U);
  EXPECT_NE(text.find("<h1>Router</h1>"), std::string::npos);
  EXPECT_NE(text.find("&quot;0&quot;,&quot;9600&quot;"), std::string::npos);
  EXPECT_NE(text.find("The gateway takes the new settings when it restarts."), std::string::npos);
  EXPECT_NE(text.find(R"(name="action" value="restart")"), std::string::npos);
  EXPECT_NE(text.find("<p>footer</p>"), std::string::npos);
}

TEST_F(AnswerPage, ReasonsAreShownAsTextNeverAsMarkup) {
  gatesettings::Findings problems;
  problems.add().add(R"(host=<script>x</script>: a host name)");
  const std::string text = page({Answer::refused, &problems, {}});
  EXPECT_NE(text.find("<li>host=&lt;script&gt;x&lt;/script&gt;: a host name</li>"),
            std::string::npos);
  // The reply may hold no raw tag from the reason anywhere.
  EXPECT_EQ(text.find("<script>"), std::string::npos);
  EXPECT_NE(text.find("Nothing was changed."), std::string::npos);
}

struct StatusCase {
  Answer answer;
  const char* status_line;  // "" for 200
  const char* says;
};

TEST_F(AnswerPage, RefusalsCarryTheirHttpStatusAndSayWhatHappened) {
  const StatusCase cases[] = {
      {Answer::refused_sender, "Status: 403 Forbidden\n", "Refused: the reason &lt;here&gt;."},
      {Answer::use_post, "Status: 405 Method Not Allowed\nAllow: GET, HEAD, POST\n",
       "only by a POST"},
      {Answer::bad_request, "Status: 400 Bad Request\n", "Nothing was changed."},
      {Answer::wrong_method, "Status: 405 Method Not Allowed\nAllow: GET, HEAD, POST\n",
       "GET and POST"},
      {Answer::not_written, "Status: 500 Internal Server Error\n", "could not be written"},
      {Answer::restart_refused, "Status: 502 Bad Gateway\n", "did not take"},
      {Answer::restarting, "", "is restarting"},
      {Answer::not_running, "", "is not running"},
  };
  for (const StatusCase& c : cases) {
    // Every answer gets a reason holding < and >; only the refused_sender case expects to show it,
    // escaped.
    const std::string text = page({c.answer, nullptr, "the reason <here>"});
    // An empty status_line makes this require the reply to begin with Content-Type, i.e. a 200
    // reply with no Status line.
    EXPECT_EQ(text.rfind(std::string(c.status_line) + "Content-Type: text/html", 0), 0U) << text;
    EXPECT_NE(text.find("\nCache-Control: no-store\n"), std::string::npos) << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
  }
}

TEST_F(AnswerPage, WithoutThePageFilesTheResultIsStillSaid) {
  const std::string text = page({Answer::restarting, nullptr, {}}, false);
  // Without the files the page still opens a body and puts the result paragraph first in it.
  EXPECT_NE(text.find("<body>\n<p id=\"result\">The gateway is restarting"), std::string::npos);
  EXPECT_NE(text.find("</body></html>\n"), std::string::npos);
}

}  // namespace
}  // namespace gatewayform
