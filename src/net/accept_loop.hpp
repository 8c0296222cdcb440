#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <string>

namespace tarq::net {

// Serves one accepted connection; runs on the connection's own strand.
using ConnectionServer =
    std::function<boost::asio::awaitable<void>(boost::asio::ip::tcp::socket socket)>;

// Accepts connections on `listener` until cancelled and serves each on a strand of its own,
// owned by a task group named `group`. An accept failure (out of descriptors and the like) is
// logged and retried after a short pause. Once cancelled it ends its connections, requests in
// flight included, and returns when they have all ended.
boost::asio::awaitable<void> accept_connections(boost::asio::ip::tcp::acceptor listener,
                                                ConnectionServer serve, std::string group);

}  // namespace tarq::net
