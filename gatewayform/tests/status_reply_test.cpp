#include "status_reply.h"

#include <gtest/gtest.h>

#include <string>

#include "cgi_output.h"
#include "reply_capture.h"

namespace gatewayform {
namespace {

std::string reply_body(gateconf::StatusResult result, const gateconf::GatewayStatus& status) {
  ReplyCapture reply;
  CgiOutput out{reply.fd()};
  write_status_json(out, result, status);
  const std::string text = reply.text();
  EXPECT_EQ(text.rfind("Content-Type: application/json\n", 0), 0U) << text;
  return text.substr(text.find("\n\n") + 2);
}

TEST(StatusReply, SaysWhetherTheGatewayRunsAndWhatItIsDoing) {
  gateconf::GatewayStatus status;
  gateconf::set_status_text(status.state, "connected");
  gateconf::set_status_text(status.peer, "127.0.0.1:40000");
  status.to_serial = 5;
  const std::string running = reply_body(gateconf::StatusResult::ok, status);
  EXPECT_EQ(running.rfind(R"({"running":true,"status":{)", 0), 0U) << running;
  EXPECT_NE(running.find(R"("peer":"127.0.0.1:40000")"), std::string::npos) << running;
  EXPECT_NE(running.find(R"("to_serial":5)"), std::string::npos) << running;
  EXPECT_EQ(running.substr(running.size() - 3), "}}\n");

  EXPECT_EQ(reply_body(gateconf::StatusResult::not_running, status), "{\"running\":false}\n");
  for (const auto result : {gateconf::StatusResult::refused, gateconf::StatusResult::bad_reply}) {
    EXPECT_EQ(reply_body(result, status).rfind(R"({"running":true,"error":")", 0), 0U);
  }
}

}  // namespace
}  // namespace gatewayform
