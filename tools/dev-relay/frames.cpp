/*
 * Builds the JSON text of each frame pushed to agents, with every builder going through dump.
 */
#include "frames.hpp"

namespace tarq::dev_relay {
namespace {

// ordered_json keeps members as written; plain json sorts keys and would put `agentId` before
// `type`. Invalid UTF-8 is replaced instead of throwing.
std::string dump(const nlohmann::ordered_json& frame) {
  return frame.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string subscribed_frame(std::string_view agent_id) {
  return dump({{"type", "subscribed"}, {"agentId", agent_id}});
}

std::string heartbeat_ack_frame() {
  return dump({{"type", "heartbeat_ack"}});
}

std::string presence_frame(std::string_view type, std::string_view agent_id) {
  return dump({{"type", type}, {"agentId", agent_id}});
}

// Announces the message only; its content is not in the frame, and the file count is fixed at one.
std::string new_message_frame(const MessageEntry& message) {
  return dump({{"type", "new_message"},
               {"msgId", message.msg_id},
               {"senderId", message.sender_id},
               {"filename", message.filename},
               {"fileCount", 1}});
}

std::string command_frame(const CommandEntry& command) {
  return dump(
      {{"type", "command"}, {"cmdId", command.cmd_id}, {"op", command.op}, {"args", command.args}});
}

std::string error_frame(std::string_view message) {
  return dump({{"type", "error"}, {"message", message}});
}

}  // namespace tarq::dev_relay
