#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <variant>

#include "exchange.hpp"
#include "hub.hpp"
#include "relay_context.hpp"

namespace tarq::dev_relay {

// One request: the fault switches, then the device link, the admin interface or an agent's
// authenticated call. Errors thrown by a handler become a JSON error reply.
boost::asio::awaitable<Reply> handle_request(RelayContext& relay, const RequestHead& head,
                                             RequestBody& body);

// Whether an upgrade to /ws may go ahead: the agent id of its bearer token, or the refusal.
boost::asio::awaitable<std::variant<std::string, Reply>> admit_websocket(RelayContext& relay,
                                                                         const RequestHead& head);

// A session subscribed as its token's agent: "subscribed", then the messages that arrived
// while the agent was away; the other agents hear that it came online.
boost::asio::awaitable<void> open_session(RelayContext& relay, const std::string& agent_id,
                                          std::shared_ptr<SessionLink> session);
// The session ended; the others hear when the agent's last session went.
void close_session(RelayContext& relay, const std::string& agent_id, const SessionLink* session);

}  // namespace tarq::dev_relay
