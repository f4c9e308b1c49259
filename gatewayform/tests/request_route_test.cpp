/*
 * Checks route_request against a table of method, query string and sender, and submission_kind
 * against form bodies. The table shows that a GET only reads (status, serial), and that a GET
 * whose query names a change gets use_post. A POST is a submission whatever its query. Senders
 * from another site, an unknown name or no named page are refused for a POST, while a GET of
 * status by name is allowed. Method names are case-sensitive, and a null method is wrong_method.
 */
#include "request_route.h"

#include <gtest/gtest.h>

namespace gatewayform {
namespace {

using webform::Sender;

// One row of the table; `what` labels a failure, and `method` may be null to stand for no request
// method at all.
struct RouteCase {
  const char* what;
  const char* method;
  const char* query;
  Sender sender;
  Route route;
};

TEST(RouteRequest, ReadsOnGetChangesOnlyOnPostFromOurPages) {
  const RouteCase cases[] = {
      {"status", "GET", "status", Sender::own_page, Route::status},
      {"serial settings", "GET", "serial", Sender::script, Route::serial},
      {"status on a page reached by name", "GET", "status", Sender::unknown_name, Route::status},
      {"a GET changes nothing", "GET", "action=restart", Sender::own_page, Route::use_post},
      {"settings in the URL store nothing", "GET", "port=4001", Sender::script, Route::use_post},
      {"plain GET", "GET", "", Sender::script, Route::unknown},
      {"a GET of something else", "GET", "x", Sender::script, Route::unknown},
      {"the page's form", "POST", "", Sender::own_page, Route::submission},
      {"curl -d", "POST", "", Sender::script, Route::submission},
      {"a POST's query string is not its form", "POST", "status", Sender::script,
       Route::submission},
      {"another site's form", "POST", "", Sender::other_site, Route::refused},
      {"a DNS-rebinding page", "POST", "", Sender::unknown_name, Route::refused},
      {"a browser naming no page", "POST", "", Sender::unnamed, Route::refused},
      {"another site reading the status", "GET", "status", Sender::other_site, Route::refused},
      {"HEAD", "HEAD", "status", Sender::script, Route::header_only},
      {"PUT", "PUT", "", Sender::script, Route::wrong_method},
      {"lower case is another method", "post", "", Sender::script, Route::wrong_method},
      {"no method (not run by a web server)", nullptr, "status", Sender::script,
       Route::wrong_method},
  };
  for (const RouteCase& c : cases) {
    // The label is streamed because one test runs every row, and a bare mismatch would not say
    // which row failed.
    EXPECT_EQ(route_request(c.method, c.query, c.sender), c.route) << c.what;
  }
}

TEST(SubmissionKind, OnlyTheRestartButtonRestarts) {
  EXPECT_EQ(submission_kind("action=restart"), Submission::restart);
  EXPECT_EQ(submission_kind("port=4001&action=restart"), Submission::restart);
  EXPECT_EQ(submission_kind("port=4001&mode=1"), Submission::save_serial);
  // The action=restart pair must match whole: a longer value or a longer name falls back to
  // save_serial.
  EXPECT_EQ(submission_kind("action=restarting"), Submission::save_serial);
  EXPECT_EQ(submission_kind("xaction=restart"), Submission::save_serial);
}

}  // namespace
}  // namespace gatewayform
