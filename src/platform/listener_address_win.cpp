/*
 * Builds the option from Asio's boolean option template; the acceptor must already be open, or
 * set_option throws.
 */
#ifdef _WIN32

#include "platform/listener_address.hpp"

namespace tarq::platform {

void claim_listening_address(boost::asio::ip::tcp::acceptor& acceptor) {
  using exclusive_address_use =
      boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
  acceptor.set_option(exclusive_address_use(true));
}

}  // namespace tarq::platform

#endif
