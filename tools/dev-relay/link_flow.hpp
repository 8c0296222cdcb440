#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "exchange.hpp"
#include "relay_context.hpp"

namespace tarq::dev_relay {

// POST /device/link/request: checks both keys, issues a handle and a code (approving it at
// once under --auto-approve).
boost::asio::awaitable<Reply> request_link(RelayContext& relay, RequestBody& body);

// GET /device/link/poll/{handle}: "pending", "expired", or the approval, handed out once.
boost::asio::awaitable<Reply> poll_link(RelayContext& relay, const std::string& handle);

// Approves the pending link with `code` (any letter case): mints the device's identity and
// registers the agent. 404 for an unknown code, 409 for one already approved, 410 for one
// expired.
boost::asio::awaitable<Reply> approve_link(RelayContext& relay, std::string code);

}  // namespace tarq::dev_relay
