#include "request_route.h"

#include <array>

#include "form_fields.h"

namespace gatewayform {

Route route_request(const char* method, std::string_view query, bool cross_site) {
  const std::string_view verb = method != nullptr ? method : "";
  if (verb == "HEAD") {
    return Route::header_only;
  }
  if (verb != "GET" && verb != "POST") {
    return Route::wrong_method;
  }
  // Checked for reads too: another site's page learns nothing of the device
  // through a browser that would hand it the answer.
  if (cross_site) {
    return Route::cross_site;
  }
  if (verb == "POST") {
    return Route::submission;
  }
  if (query == "status") {
    return Route::status;
  }
  if (query == "serial") {
    return Route::serial;
  }
  return Route::unknown;
}

Submission submission_kind(std::string_view form) {
  std::array<char, 16> action{};
  if (form_field(form, "action", action) == FieldRead::found &&
      std::string_view{action.data()} == "restart") {
    return Submission::restart;
  }
  return Submission::save_serial;
}

}  // namespace gatewayform
