/*
 * Turns one text frame into a typed event: the text is parsed, its string `type` is taken out, and
 * decode_typed picks the matching struct. Only the outer shape can reject a frame; a bad field
 * inside a known type falls back to a default.
 */
#include "ws/event.hpp"

#include <exception>

#include "util/json/parse.hpp"

namespace tarq::ws {
namespace {

using nlohmann::json;

// The pointer leads into `object` and is valid only while that is left unchanged. A member that is
// present but null still gives a non-null pointer.
const json* member(const json& object, std::string_view name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> optional_text(const json& object, std::string_view name) {
  const json* value = member(object, name);
  // The type is checked first because get would throw on a non-string.
  if (value == nullptr || !value->is_string())
    return std::nullopt;
  return value->get<std::string>();
}

std::string text(const json& object, std::string_view name) {
  return optional_text(object, name).value_or(std::string());
}

// The low 32 bits of a non-negative integer, 1 for 0 and for anything else.
std::uint32_t file_count(const json& object) {
  const json* value = member(object, "fileCount");
  if (value == nullptr || !value->is_number_unsigned())
    return 1;
  // The cast wraps: 4294967298 becomes 2, while 4294967296 becomes 0 and is then raised to 1.
  const auto count = static_cast<std::uint32_t>(value->get<std::uint64_t>());
  return count == 0 ? 1 : count;
}

WsEvent decode_typed(const std::string& type, json frame) {
  if (type == "subscribed")
    return Subscribed{};
  if (type == "heartbeat_ack")
    return HeartbeatAck{};
  if (type == "agent_online")
    return AgentOnline{text(frame, "agentId")};
  if (type == "agent_offline")
    return AgentOffline{text(frame, "agentId")};
  if (type == "new_message")
    return NewMessage{text(frame, "msgId"), text(frame, "senderId"), text(frame, "filename"),
                      file_count(frame)};
  if (type == "workflow_notification")
    return WorkflowNotification{optional_text(frame, "workflowId"),
                                optional_text(frame, "workflowName"), text(frame, "message")};
  if (type == "approval_required")
    return ApprovalRequired{text(frame, "approvalId"), text(frame, "runId"),
                            optional_text(frame, "workflowId")};
  if (type == "command") {
    const json* args = member(frame, "args");
    // Arguments are copied whatever their JSON type; an explicit null looks the same as none.
    return Command{text(frame, "cmdId"), text(frame, "op"), args ? *args : json()};
  }
  frame.erase("type");
  return Other{std::move(frame)};
}

}  // namespace

std::optional<WsEvent> decode_ws_event(std::string_view frame_text) {
  json frame;
  try {
    frame = util::json::parse_value(frame_text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!frame.is_object())
    return std::nullopt;
  const auto type = optional_text(frame, "type");
  if (!type)
    return std::nullopt;
  // `type` is its own copy of the string, so it survives the move of the frame and the later
  // erase.
  return decode_typed(*type, std::move(frame));
}

}  // namespace tarq::ws
