/*
 * Wakes blocked accepts and reads with shutdown(), which leaves the descriptor open for its owner.
 */
#include "support/socket_wake.hpp"

#include <sys/socket.h>

namespace tarq::test {

void wake_acceptor(boost::asio::ip::tcp::acceptor& acceptor) {
  ::shutdown(acceptor.native_handle(), SHUT_RDWR);
}

void wake_reader(boost::asio::ip::tcp::socket::native_handle_type socket) {
  ::shutdown(socket, SHUT_RDWR);
}

}  // namespace tarq::test
