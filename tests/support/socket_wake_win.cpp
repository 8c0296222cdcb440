#include "support/socket_wake.hpp"

#include <windows.h>
#include <winsock2.h>

#include <boost/asio/io_context.hpp>

namespace tarq::test {

// Wine's shutdown() wakes neither a blocked accept() nor a blocked recv(); one connection
// ends the accept.
void wake_acceptor(boost::asio::ip::tcp::acceptor& acceptor) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket knock(io);
  boost::system::error_code ignored;
  knock.connect(acceptor.local_endpoint(ignored), ignored);
}

// shutdown() makes later reads fail at once; cancelling the socket's pending I/O ends a read
// that is blocked already.
void wake_reader(boost::asio::ip::tcp::socket::native_handle_type socket) {
  const SOCKET handle = socket;
  ::shutdown(handle, SD_BOTH);
  ::CancelIoEx(reinterpret_cast<HANDLE>(handle), nullptr);
}

}  // namespace tarq::test
