#include "request_route.h"

#include <gtest/gtest.h>

namespace gatewayform {
namespace {

struct RouteCase {
  const char* what;
  const char* method;
  const char* query;
  bool cross_site;
  Route route;
};

TEST(RouteRequest, ReadsOnGetChangesOnlyOnPostFromOurPages) {
  const RouteCase cases[] = {
      {"status", "GET", "status", false, Route::status},
      {"serial settings", "GET", "serial", false, Route::serial},
      {"a GET changes nothing", "GET", "action=restart", false, Route::unknown},
      {"a GET of settings in the URL stores nothing", "GET", "port=4001", false, Route::unknown},
      {"plain GET", "GET", "", false, Route::unknown},
      {"a form", "POST", "", false, Route::submission},
      {"a POST's query string is not its form", "POST", "status", false, Route::submission},
      {"another site's form", "POST", "", true, Route::cross_site},
      {"another site reading the status", "GET", "status", true, Route::cross_site},
      {"HEAD", "HEAD", "status", false, Route::header_only},
      {"PUT", "PUT", "", false, Route::wrong_method},
      {"lower case is another method", "post", "", false, Route::wrong_method},
      {"no method (not run by a web server)", nullptr, "status", false, Route::wrong_method},
  };
  for (const RouteCase& c : cases) {
    EXPECT_EQ(route_request(c.method, c.query, c.cross_site), c.route) << c.what;
  }
}

TEST(SubmissionKind, OnlyTheRestartButtonRestarts) {
  EXPECT_EQ(submission_kind("action=restart"), Submission::restart);
  EXPECT_EQ(submission_kind("port=4001&action=restart"), Submission::restart);
  EXPECT_EQ(submission_kind("port=4001&mode=1"), Submission::save_serial);
  EXPECT_EQ(submission_kind("action=restarting"), Submission::save_serial);
  EXPECT_EQ(submission_kind("xaction=restart"), Submission::save_serial);
}

}  // namespace
}  // namespace gatewayform
