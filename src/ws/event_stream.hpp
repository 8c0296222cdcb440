#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "net/websocket_client.hpp"
#include "util/broadcast.hpp"
#include "ws/event.hpp"

namespace tarq::ws {

struct EventStreamOptions {
  // Sent as "Authorization: Bearer <token>" on the upgrade request, so that only the agent
  // itself can subscribe as itself; empty: no header.
  std::string token;
  // Message limit, handshake deadline, keep-alive pings, extra trusted certificates.
  net::WebSocketOptions connection;
  std::chrono::milliseconds heartbeat_period = std::chrono::seconds(30);
  // The clock that tells how long a connection stayed subscribed; steady_clock when empty.
  std::function<std::chrono::steady_clock::time_point()> now;
  // The wait between connection attempts; a steady timer when empty.
  std::function<boost::asio::awaitable<void>(std::chrono::seconds)> sleep;
};

// The event stream's URL: "https://" turned into "wss://", then "http://" into "ws://",
// then "/ws" appended; nothing else changes.
std::string event_stream_url(std::string_view relay_url);

// Keeps one WebSocket connection to the relay and publishes every event it pushes on
// `events`, reconnecting whenever the connection ends: after 1 s, then 2, 4 … up to 60 s
// between failed attempts in a row, and 1 s again after a connection that the relay closed
// normally or that stayed subscribed for a minute. Each connection subscribes as `agent_id`
// and sends a heartbeat frame at once and then every period. Ends only by cancellation.
boost::asio::awaitable<void> run_event_stream(std::string relay_url, std::string agent_id,
                                              util::BroadcastSender<WsEvent> events,
                                              EventStreamOptions options = {});

}  // namespace tarq::ws
