/*
 * Checks the JSON body that write_status_json builds for each StatusResult, with and without
 * settings_kept. reply_body captures the reply and asserts that it starts with the Content-Type
 * header. It then returns only the body, so each case can match its start, its tail or all of it.
 */
#include "status_reply.h"

#include <gtest/gtest.h>

#include <string>

#include "cgi_output.h"
#include "reply_capture.h"

namespace gatewayform {
namespace {

std::string reply_body(gatestatus::StatusResult result, const gatestatus::GatewayStatus& status,
                       bool settings_kept = true) {
  ReplyCapture reply;
  CgiOutput out{reply.fd()};
  write_status_json(out, result, status, settings_kept);
  const std::string text = reply.text();
  // The reply must start with this header, so a status reply carries no Status line before it.
  EXPECT_EQ(text.rfind("Content-Type: application/json\n", 0), 0U) << text;
  return text.substr(text.find("\n\n") + 2);
}

TEST(StatusReply, SaysWhetherTheGatewayRunsAndWhatItIsDoing) {
  gatestatus::GatewayStatus status;
  gatestatus::set_status_text(status.state, "connected");
  gatestatus::set_status_text(status.peer, "127.0.0.1:40000");
  status.to_serial = 5;
  const std::string running = reply_body(gatestatus::StatusResult::ok, status);
  EXPECT_EQ(running.rfind(R"({"running":true,"status":{)", 0), 0U) << running;
  EXPECT_NE(running.find(R"("peer":"127.0.0.1:40000")"), std::string::npos) << running;
  EXPECT_NE(running.find(R"("to_serial":5)"), std::string::npos) << running;
  // 24 is the length of },"settings_kept":true} plus its newline, so this checks that the status
  // object closes just before the flag.
  EXPECT_EQ(running.substr(running.size() - 24), "},\"settings_kept\":true}\n");

  // When the gateway is not running, the body holds no status object, only the two flags.
  EXPECT_EQ(reply_body(gatestatus::StatusResult::not_running, status),
            "{\"running\":false,\"settings_kept\":true}\n");
  // Without the settings partition, whatever the gateway answers.
  EXPECT_EQ(reply_body(gatestatus::StatusResult::not_running, status, false),
            "{\"running\":false,\"settings_kept\":false}\n");
  const std::string not_kept = reply_body(gatestatus::StatusResult::ok, status, false);
  // Here the tail is one character longer, 25, because false has one more letter than true.
  EXPECT_EQ(not_kept.substr(not_kept.size() - 25), "},\"settings_kept\":false}\n") << not_kept;
  // A refused or garbled answer still reports running as true, along with an error string in place
  // of the status.
  for (const auto result :
       {gatestatus::StatusResult::refused, gatestatus::StatusResult::bad_reply}) {
    EXPECT_EQ(reply_body(result, status).rfind(R"({"running":true,"error":")", 0), 0U);
  }
}

}  // namespace
}  // namespace gatewayform
