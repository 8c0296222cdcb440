#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "relay_context.hpp"

namespace tarq::dev_relay {

// Accepts connections until cancelled, each on its own strand: HTTP/1.1 with keep-alive,
// bodies streamed both ways, and upgrades to the event stream at /ws. Once cancelled it ends
// its connections and returns when they have all ended.
boost::asio::awaitable<void> serve_relay(boost::asio::ip::tcp::acceptor listener,
                                         RelayContext& relay);

}  // namespace tarq::dev_relay
