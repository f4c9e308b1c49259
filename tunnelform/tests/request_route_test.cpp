/*
 * Table test of route_request: each case gives a method (nullptr for a run by hand), a query
 * string and the sender webform judged, and expects one Route.
 */
#include "request_route.h"

#include <gtest/gtest.h>

namespace tunnelform {
namespace {

using webform::Sender;

struct RouteCase {
  const char* what;
  const char* method;
  const char* query;
  Sender sender;
  Route route;
};

// Stores only for a POST from the own page or a script, or a run by hand. A GET with any query
// gets use_post whoever sends it. A GET without one reads, unless from another site. Methods match
// case-sensitively, so "post" and "" are wrong_method.
TEST(RouteRequest, OnlyAPostFromAScriptOrTheDevicesPageStores) {
  const RouteCase cases[] = {
      {"the page's form", "POST", "", Sender::own_page, Route::submission},
      {"curl -d", "POST", "", Sender::script, Route::submission},
      {"a script's POST with its query", "POST", "rip=10.0.0.1", Sender::script, Route::submission},
      {"run by hand", nullptr, "rip=10.0.0.1", Sender::script, Route::submission},
      {"another site's form", "POST", "", Sender::other_site, Route::refused},
      {"a DNS-rebinding page", "POST", "", Sender::unknown_name, Route::refused},
      {"a browser naming no page", "POST", "", Sender::unnamed, Route::refused},
      // A GET never stores, whoever sends it and whatever login comes along.
      {"location= with the login", "GET", "psk=PWN&rip=6.6.6.6", Sender::script, Route::use_post},
      {"a GET of the device's own page", "GET", "rip=1", Sender::own_page, Route::use_post},
      {"nothing to store", "GET", "x", Sender::script, Route::use_post},
      {"what is stored", "GET", "", Sender::own_page, Route::stored_values},
      {"what is stored, from a script", "GET", "", Sender::script, Route::stored_values},
      {"read by a page reached by name", "GET", "", Sender::unknown_name, Route::stored_values},
      {"read by another site", "GET", "", Sender::other_site, Route::refused},
      {"HEAD", "HEAD", "psk=PWN", Sender::script, Route::header_only},
      {"PUT", "PUT", "psk=PWN", Sender::script, Route::wrong_method},
      {"lower case is another method", "post", "", Sender::script, Route::wrong_method},
      {"empty method", "", "", Sender::script, Route::wrong_method},
  };
  for (const RouteCase& c : cases) {
    // The case's description is printed on failure to name the row.
    EXPECT_EQ(route_request(c.method, c.query, c.sender), c.route) << c.what;
  }
}

}  // namespace
}  // namespace tunnelform
