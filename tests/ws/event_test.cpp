#include "ws/event.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ws/event_text.hpp"

namespace tarq::ws {

void PrintTo(const WsEvent& event, std::ostream* out) {
  *out << describe(event);
}

namespace {

using nlohmann::json;

struct DecodeCase {
  const char* name;
  std::string frame;
  std::optional<WsEvent> expected;  // nullopt: not an event
};

std::string deeply_nested(int depth) {
  return R"({"type":"x","v":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

TEST(DecodeWsEventTest, EveryTypeAndFieldRule) {
  const std::vector<DecodeCase> cases = {
      {"subscribed", R"({"type":"subscribed","agentId":"a1"})", Subscribed{}},
      {"heartbeat ack", R"({"type":"heartbeat_ack"})", HeartbeatAck{}},
      {"agent online", R"({"type":"agent_online","agentId":"a2"})", AgentOnline{"a2"}},
      {"agent offline, id not a string", R"({"type":"agent_offline","agentId":5})",
       AgentOffline{""}},
      {"new message, every field",
       R"({"type":"new_message","msgId":"m1","senderId":"s1","filename":"a.pdf","fileCount":3})",
       NewMessage{"m1", "s1", "a.pdf", 3}},
      {"new message, only msgId and fileCount 0",
       R"({"type":"new_message","msgId":"m1","fileCount":0})", NewMessage{"m1", "", "", 1}},
      {"fileCount as the string 3", R"({"type":"new_message","fileCount":"3"})",
       NewMessage{"", "", "", 1}},
      {"fileCount missing", R"({"type":"new_message"})", NewMessage{"", "", "", 1}},
      {"fileCount negative", R"({"type":"new_message","fileCount":-2})", NewMessage{"", "", "", 1}},
      {"fileCount a fraction", R"({"type":"new_message","fileCount":2.5})",
       NewMessage{"", "", "", 1}},
      {"fileCount 3.0 is not an integer", R"({"type":"new_message","fileCount":3.0})",
       NewMessage{"", "", "", 1}},
      {"fileCount keeps its low 32 bits", R"({"type":"new_message","fileCount":4294967299})",
       NewMessage{"", "", "", 3}},
      {"fileCount whose low 32 bits are 0", R"({"type":"new_message","fileCount":4294967296})",
       NewMessage{"", "", "", 1}},
      {"fileCount past 64 bits", R"({"type":"new_message","fileCount":18446744073709551616})",
       NewMessage{"", "", "", 1}},
      {"workflow notification, every field",
       R"({"type":"workflow_notification","workflowId":"w1","workflowName":"Nightly","message":"done"})",
       WorkflowNotification{"w1", "Nightly", "done"}},
      {"workflow notification, workflowId the number 7",
       R"({"type":"workflow_notification","workflowId":7,"workflowName":null,"message":"m"})",
       WorkflowNotification{std::nullopt, std::nullopt, "m"}},
      {"workflow notification, empty", R"({"type":"workflow_notification"})",
       WorkflowNotification{std::nullopt, std::nullopt, ""}},
      {"approval required",
       R"({"type":"approval_required","approvalId":"p1","runId":"r1","workflowId":"w1"})",
       ApprovalRequired{"p1", "r1", "w1"}},
      {"approval required without workflow",
       R"({"type":"approval_required","approvalId":"p1","runId":["r1"]})",
       ApprovalRequired{"p1", "", std::nullopt}},
      {"command with args",
       R"({"type":"command","cmdId":"c1","op":"run_workflow","args":{"id":"w1","n":[1,2]}})",
       Command{"c1", "run_workflow", json{{"id", "w1"}, {"n", {1, 2}}}}},
      {"command without args", R"({"type":"command","cmdId":"c1","op":"status"})",
       Command{"c1", "status", nullptr}},
      {"command with scalar args", R"({"type":"command","cmdId":"c1","op":"x","args":"y"})",
       Command{"c1", "x", "y"}},
      {"unknown type with one number", R"({"type":"presence_changed","count":42})",
       Other{json{{"count", 42}}}},
      {"unknown type alone", R"({"type":"later"})", Other{json::object()}},
      {"known type in another case", R"({"type":"Subscribed"})", Other{json::object()}},
      {"unknown type, nested members kept", R"({"a":{"b":[true,null]},"type":"t"})",
       Other{json{{"a", {{"b", {true, nullptr}}}}}}},
      {"surrounding whitespace", " \n{\"type\":\"subscribed\"}\t", Subscribed{}},
      {"not JSON", "hello", std::nullopt},
      {"empty text", "", std::nullopt},
      {"truncated object", R"({"type":"subscribed")", std::nullopt},
      {"trailing characters", R"({"type":"subscribed"} x)", std::nullopt},
      {"array", R"([{"type":"subscribed"}])", std::nullopt},
      {"string", R"("subscribed")", std::nullopt},
      {"no type", R"({"agentId":"a1"})", std::nullopt},
      {"type a number", R"({"type":3})", std::nullopt},
      {"type null", R"({"type":null})", std::nullopt},
      {"invalid UTF-8", "{\"type\":\"x\",\"v\":\"\xff\"}", std::nullopt},
      {"nesting within the limit", deeply_nested(100),
       Other{json{{"v", json::parse(std::string(100, '[') + std::string(100, ']'))}}}},
      {"nesting past the limit", deeply_nested(10'000), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_ws_event(c.frame), c.expected);
  }
}

}  // namespace
}  // namespace tarq::ws
