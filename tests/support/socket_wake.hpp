#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace tarq::test {

// The loopback test servers block in synchronous accepts and reads on their own threads;
// their destructors wake those threads with these, then join them.

// Makes a synchronous accept() on `acceptor`, blocked now or called later, return. It may
// return with a connection: the accepting thread checks whether it is stopping.
void wake_acceptor(boost::asio::ip::tcp::acceptor& acceptor);

// Makes a synchronous read on the socket, blocked now or started later, fail. The socket
// stays open for its owner to close.
void wake_reader(boost::asio::ip::tcp::socket::native_handle_type socket);

}  // namespace tarq::test
