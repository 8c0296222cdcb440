#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <string>

#include "exchange.hpp"
#include "relay_context.hpp"

namespace tarq::dev_relay {

// Completes the upgrade whose head was read and serves the event stream of `agent_id` (the
// agent of the upgrade's bearer token) until either side ends it: a "subscribe" frame for
// that agent opens the session, any other agent id closes it with an error frame;
// "heartbeat" frames are acknowledged. Frames to the agent wait in a bounded queue.
boost::asio::awaitable<void> serve_websocket(boost::asio::ip::tcp::socket socket, RequestHead head,
                                             std::string agent_id, RelayContext& relay);

}  // namespace tarq::dev_relay
