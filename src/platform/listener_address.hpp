#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace tarq::platform {

// Sets the address option a listening socket needs before it binds, so that a restarted
// agent gets its port back at once and no other process can share it: SO_REUSEADDR on
// POSIX (it only skips the wait for old connections there); SO_EXCLUSIVEADDRUSE on Windows,
// where SO_REUSEADDR would let another process bind the same port.
void claim_listening_address(boost::asio::ip::tcp::acceptor& acceptor);

}  // namespace tarq::platform
