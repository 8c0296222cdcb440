#pragma once

#include <boost/asio/awaitable.hpp>

#include "util/broadcast.hpp"
#include "ws/event.hpp"

namespace tarq::ws {

// Logs every event from `events` at INFO, "ws event" with the event's rendering, and a
// fall-behind at WARN, "ws event stream lagged" with the count lost, until the channel is
// closed and drained.
boost::asio::awaitable<void> run_event_logger(util::BroadcastReceiver<WsEvent> events);

}  // namespace tarq::ws
