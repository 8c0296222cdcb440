/*
 * Renders a WsEvent as one line of text by passing it to the Describe visitor, which picks the
 * overload for the alternative held. Text fields go through quoted and JSON fields through
 * compact, both of which append to a fresh string, and fmt::format then joins the pieces.
 */
#include "ws/event_text.hpp"

#include <fmt/format.h>

#include "util/json/compact_writer.hpp"
#include "util/json_string.hpp"

namespace tarq::ws {
namespace {

std::string quoted(const std::string& text) {
  std::string out;
  util::append_json_string(out, text);
  return out;
}

// An absent text gives None without quotes, so it stays distinct from a present text that spells
// None, which gives Some("None").
std::string quoted(const std::optional<std::string>& text) {
  return text ? "Some(" + quoted(*text) + ")" : "None";
}

std::string compact(const nlohmann::json& value) {
  std::string out;
  util::json::append_compact(out, value);
  return out;
}

// There is no catch-all overload, so std::visit stops compiling when WsEvent gains an alternative
// that nothing here accepts. In the format strings a doubled brace prints one literal brace.
struct Describe {
  std::string operator()(const Subscribed&) const { return "Subscribed"; }
  std::string operator()(const HeartbeatAck&) const { return "HeartbeatAck"; }
  std::string operator()(const AgentOnline& e) const {
    return fmt::format("AgentOnline {{ agent_id: {} }}", quoted(e.agent_id));
  }
  std::string operator()(const AgentOffline& e) const {
    return fmt::format("AgentOffline {{ agent_id: {} }}", quoted(e.agent_id));
  }
  std::string operator()(const NewMessage& e) const {
    return fmt::format("NewMessage {{ msg_id: {}, sender_id: {}, filename: {}, file_count: {} }}",
                       quoted(e.msg_id), quoted(e.sender_id), quoted(e.filename), e.file_count);
  }
  std::string operator()(const WorkflowNotification& e) const {
    return fmt::format("WorkflowNotification {{ workflow_id: {}, workflow_name: {}, message: {} }}",
                       quoted(e.workflow_id), quoted(e.workflow_name), quoted(e.message));
  }
  std::string operator()(const ApprovalRequired& e) const {
    return fmt::format("ApprovalRequired {{ approval_id: {}, run_id: {}, workflow_id: {} }}",
                       quoted(e.approval_id), quoted(e.run_id), quoted(e.workflow_id));
  }
  std::string operator()(const Command& e) const {
    return fmt::format("Command {{ cmd_id: {}, op: {}, args: {} }}", quoted(e.cmd_id), quoted(e.op),
                       compact(e.args));
  }
  // Only the members are printed, as compact JSON.
  std::string operator()(const Other& e) const {
    return fmt::format("Other({})", compact(e.members));
  }
};

}  // namespace

std::string describe(const WsEvent& event) {
  return std::visit(Describe{}, event);
}

}  // namespace tarq::ws
