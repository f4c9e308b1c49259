#include "status_reply.h"

#include <array>
#include <cstddef>

#include "cgi_output.h"

namespace gatewayform {

void write_status_json(CgiOutput& out, gatestatus::StatusResult result,
                       const gatestatus::GatewayStatus& status, bool settings_kept) {
  out.text(
      "Content-Type: application/json\n"
      "Cache-Control: no-store\n"
      "X-Content-Type-Options: nosniff\n\n");
  switch (result) {
    case gatestatus::StatusResult::ok: {
      // Every field, the longest texts escaped: a few KiB at most.
      std::array<char, 4096> json{};
      const std::size_t length = gatestatus::status_json(status, json);
      if (length == 0) {
        out.text("{\"running\":true,\"error\":\"the status does not fit the reply\"");
        break;
      }
      out.text("{\"running\":true,\"status\":");
      out.text({json.data(), length});
      break;
    }
    case gatestatus::StatusResult::not_running:
      out.text("{\"running\":false");
      break;
    case gatestatus::StatusResult::refused:
      out.text(
          "{\"running\":true,\"error\":\"the gateway does not answer this web server's user\"");
      break;
    case gatestatus::StatusResult::bad_reply:
      out.text("{\"running\":true,\"error\":\"the gateway's answer could not be read\"");
      break;
  }
  // Last, so a reader of the fields before it sees them as they were.
  out.text(settings_kept ? ",\"settings_kept\":true}\n" : ",\"settings_kept\":false}\n");
}

}  // namespace gatewayform
