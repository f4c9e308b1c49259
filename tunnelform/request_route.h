// What a request to tunnelform asks for, from its method, query string and
// sender alone. A GET reads; only a POST, from a script or the device's own
// page, stores and applies: a link, an <img> or a GET form of another site
// never changes the IPsec settings, whatever login the browser sends along.
#pragma once

#include <string_view>

#include "request_origin.h"

namespace tunnelform {

enum class Route {
  header_only,    // HEAD: the head of the reply, nothing else
  stored_values,  // GET without a query: what is stored, as JSON
  submission,     // POST (or a run by hand): the settings are stored and applied
  refused,        // a sender that may not read or change this: 403
  use_post,       // GET with a query: 405, a POST stores
  wrong_method,   // PUT, DELETE...: 405
};

// `method` is REQUEST_METHOD (nullptr when run by hand, not by a web server:
// the settings then come from QUERY_STRING), `query` QUERY_STRING, `sender`
// what webform::judge_sender says of the request's headers.
Route route_request(const char* method, std::string_view query, webform::Sender sender);

}  // namespace tunnelform
