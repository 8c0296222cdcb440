#pragma once

#include <boost/asio/awaitable.hpp>

namespace tarq::main {

// The agent run: installs the logger, boots the agent's services in their fixed order,
// waits for the stop request (an interrupt, or the service manager's stop) and shuts down.
// Returns after an orderly shutdown; throws the error that stopped the boot.
boost::asio::awaitable<void> run_agent();

}  // namespace tarq::main
