/*
 * Chooses what to do with a request from its method, query and sender; a null method is handled as
 * a POST, and method names are compared exactly, case included.
 */
#include "request_route.h"

namespace tunnelform {

Route route_request(const char* method, std::string_view query, webform::Sender sender) {
  if (method == nullptr || std::string_view(method) == "POST") {
    return webform::may_change(sender) ? Route::submission : Route::refused;
  }
  const std::string_view verb{method};
  if (verb == "HEAD") {
    return Route::header_only;
  }
  if (verb != "GET") {
    return Route::wrong_method;
  }
  if (!webform::may_read(sender)) {
    return Route::refused;
  }
  return query.empty() ? Route::stored_values : Route::use_post;
}

}  // namespace tunnelform
