// What a request to gatewayform asks for, decided from the request's method,
// query string and origin alone. Reading is a GET; changing anything (the
// Serial record, a restart) only a POST from the device's own pages, with its
// fields in the body: nothing a URL holds changes the gateway.
#pragma once

#include <string_view>

#include "request_origin.h"

namespace gatewayform {

enum class Route {
  header_only,   // HEAD: the header of the reply, nothing else
  status,        // GET ?status: what the gateway is doing, as JSON
  serial,        // GET ?serial: the stored Serial settings, as JSON
  submission,    // POST: a form of the Serial page (see submission_kind)
  refused,       // a sender that may not read or change this: 403
  use_post,      // a GET whose query would change something: 405, a POST does it
  unknown,       // a GET of something else: refused, 400
  wrong_method,  // PUT, DELETE...: refused, 405
};

// `method` is REQUEST_METHOD (nullptr when unset), `query` QUERY_STRING,
// `sender` what webform::judge_sender says of the request's headers.
Route route_request(const char* method, std::string_view query, webform::Sender sender);

enum class Submission {
  restart,      // the Restart button: action=restart
  save_serial,  // the Serial settings form
};

// Which form a POST body is.
Submission submission_kind(std::string_view form);

}  // namespace gatewayform
