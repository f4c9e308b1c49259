#include "request_route.h"

#include <array>

#include "form_fields.h"

namespace gatewayform {

Route route_request(const char* method, std::string_view query, webform::Sender sender) {
  const std::string_view verb = method != nullptr ? method : "";
  if (verb == "HEAD") {
    return Route::header_only;
  }
  if (verb != "GET" && verb != "POST") {
    return Route::wrong_method;
  }
  if (verb == "POST") {
    return webform::may_change(sender) ? Route::submission : Route::refused;
  }
  // Reads are refused to another site's page too: it learns nothing of the
  // device through a browser that would hand it the answer.
  if (!webform::may_read(sender)) {
    return Route::refused;
  }
  if (query == "status") {
    return Route::status;
  }
  if (query == "serial") {
    return Route::serial;
  }
  // A form's fields in a URL (a link, an <img>, a GET form of another site)
  // never change anything: the page says a POST does.
  return query.find('=') != std::string_view::npos ? Route::use_post : Route::unknown;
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
