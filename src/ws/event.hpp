#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tarq::ws {

// The events the relay pushes over the event stream, one type per frame `type`. Text fields
// whose member was missing or not a string are empty.

// "subscribed": the relay accepted the subscribe frame.
struct Subscribed {
  bool operator==(const Subscribed&) const = default;
};

// "heartbeat_ack".
struct HeartbeatAck {
  bool operator==(const HeartbeatAck&) const = default;
};

// "agent_online".
struct AgentOnline {
  std::string agent_id;
  bool operator==(const AgentOnline&) const = default;
};

// "agent_offline".
struct AgentOffline {
  std::string agent_id;
  bool operator==(const AgentOffline&) const = default;
};

// "new_message": a transfer waiting for this agent.
struct NewMessage {
  std::string msg_id;
  std::string sender_id;
  std::string filename;
  std::uint32_t file_count = 1;  // never 0
  bool operator==(const NewMessage&) const = default;
};

// "workflow_notification".
struct WorkflowNotification {
  std::optional<std::string> workflow_id;
  std::optional<std::string> workflow_name;
  std::string message;
  bool operator==(const WorkflowNotification&) const = default;
};

// "approval_required".
struct ApprovalRequired {
  std::string approval_id;
  std::string run_id;
  std::optional<std::string> workflow_id;
  bool operator==(const ApprovalRequired&) const = default;
};

// "command": an operation for the command dispatcher.
struct Command {
  std::string cmd_id;
  std::string op;
  nlohmann::json args;  // null when the frame has none
  bool operator==(const Command&) const = default;
};

// Any other type: the frame's members except `type`, as one object.
struct Other {
  nlohmann::json members = nlohmann::json::object();
  bool operator==(const Other&) const = default;
};

using WsEvent = std::variant<Subscribed, HeartbeatAck, AgentOnline, AgentOffline, NewMessage,
                             WorkflowNotification, ApprovalRequired, Command, Other>;

// The event in one text frame; nullopt when the text is not a JSON object with a string
// `type`. Never fails otherwise: fields take the defaults described above.
std::optional<WsEvent> decode_ws_event(std::string_view text);

}  // namespace tarq::ws
