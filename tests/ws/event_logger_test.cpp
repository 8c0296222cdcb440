#include "ws/event_logger.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/run_async.hpp"
#include "ws/event_text.hpp"

namespace tarq::ws {
namespace {

using nlohmann::json;

std::string line_with(const std::string& text, std::string_view needle) {
  const auto at = text.find(needle);
  if (at == std::string::npos)
    return {};
  const auto start = text.rfind('\n', at);
  const auto end = text.find('\n', at);
  return text.substr(start == std::string::npos ? 0 : start + 1,
                     end == std::string::npos ? std::string::npos : end - start - 1);
}

TEST(DescribeWsEventTest, NamesTheVariantAndItsFields) {
  const std::vector<std::pair<WsEvent, std::string>> cases = {
      {Subscribed{}, "Subscribed"},
      {HeartbeatAck{}, "HeartbeatAck"},
      {AgentOnline{"a1"}, R"(AgentOnline { agent_id: "a1" })"},
      {AgentOffline{""}, R"(AgentOffline { agent_id: "" })"},
      {NewMessage{"m1", "s\"1", "a b.pdf", 2},
       R"(NewMessage { msg_id: "m1", sender_id: "s\"1", filename: "a b.pdf", file_count: 2 })"},
      {WorkflowNotification{std::nullopt, "Nightly", "line\nbreak"},
       R"(WorkflowNotification { workflow_id: None, workflow_name: Some("Nightly"), message: "line\nbreak" })"},
      {ApprovalRequired{"p1", "r1", "w1"},
       R"(ApprovalRequired { approval_id: "p1", run_id: "r1", workflow_id: Some("w1") })"},
      {Command{"c1", "status", nullptr}, R"(Command { cmd_id: "c1", op: "status", args: null })"},
      {Command{"c2", "run", json{{"b", 1}, {"a", "x"}}},
       R"(Command { cmd_id: "c2", op: "run", args: {"a":"x","b":1} })"},
      {Other{json{{"count", 42}}}, R"(Other({"count":42}))"},
  };
  for (const auto& [event, text] : cases)
    EXPECT_EQ(describe(event), text);
}

TEST(EventLoggerTest, LogsEachEventAndTheLagThenEndsWithTheChannel) {
  test::LogCapture log;
  util::BroadcastSender<WsEvent> sender(2);
  auto receiver = sender.subscribe();
  sender.send(AgentOnline{"a1"});
  sender.send(AgentOnline{"a2"});
  sender.send(Subscribed{});
  sender.send(NewMessage{"m1", "s1", "f.txt", 1});
  sender.close();

  test::run_async(run_event_logger(std::move(receiver)));

  const auto text = log.text();
  const auto lagged = text.find("ws event stream lagged dropped=2");
  const auto first = text.find("ws event event=Subscribed");
  const auto second = text.find(
      R"(ws event event="NewMessage { msg_id: \"m1\", sender_id: \"s1\", filename: \"f.txt\", file_count: 1 }")");
  ASSERT_NE(lagged, std::string::npos) << text;
  ASSERT_NE(first, std::string::npos) << text;
  ASSERT_NE(second, std::string::npos) << text;
  EXPECT_LT(lagged, first);
  EXPECT_LT(first, second);
  EXPECT_EQ(text.find("a1"), std::string::npos) << "the lost events are not logged";
  EXPECT_NE(line_with(text, "ws event stream lagged").find("WARN"), std::string::npos) << text;
  EXPECT_NE(line_with(text, "ws event event=Subscribed").find("INFO"), std::string::npos) << text;
  EXPECT_NE(line_with(text, "ws event event=Subscribed").find("tarq_agent::ws"), std::string::npos)
      << text;
}

}  // namespace
}  // namespace tarq::ws
