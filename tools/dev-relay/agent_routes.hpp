#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "exchange.hpp"
#include "relay_context.hpp"

namespace tarq::dev_relay {

// Every call an agent makes with its bearer token (`caller`), by path segments.
boost::asio::awaitable<Reply> handle_agent_call(RelayContext& relay, const RequestHead& head,
                                                RequestBody& body,
                                                const std::vector<std::string>& path,
                                                const AgentEntry& caller);

}  // namespace tarq::dev_relay
