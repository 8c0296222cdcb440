/*
 * Uses Asio's ready-made option; the acceptor must already be open, or set_option throws.
 */
#ifndef _WIN32

#include "platform/listener_address.hpp"

namespace tarq::platform {

void claim_listening_address(boost::asio::ip::tcp::acceptor& acceptor) {
  acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true));
}

}  // namespace tarq::platform

#endif
