#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "relay_state.hpp"

namespace tarq::dev_relay {

// The frames the relay pushes on the event stream, `type` first.
std::string subscribed_frame(std::string_view agent_id);
std::string heartbeat_ack_frame();
// "agent_online" or "agent_offline".
std::string presence_frame(std::string_view type, std::string_view agent_id);
std::string new_message_frame(const MessageEntry& message);
std::string command_frame(const CommandEntry& command);
// {"type":"error","message":…}: why the relay is about to close the connection.
std::string error_frame(std::string_view message);

}  // namespace tarq::dev_relay
