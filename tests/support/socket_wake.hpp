#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace tarq::test {

// The loopback test servers block in synchronous accepts and reads on their own threads;
// their destructors wake those threads with these, then join them.

// Makes a synchronous accept() on `acceptor`, blocked now or called later, return. It may
// return with a connection: the accepting thread checks whether it is stopping.
void wake_acceptor(boost::asio::ip::tcp::acceptor& acceptor);

// Makes a synchronous read or write on the socket, blocked now or started later, fail. The
// socket stays open for its owner to close. On Windows a call that is just about to block
// may miss it: see wake_until_released.
void wake_reader(boost::asio::ip::tcp::socket::native_handle_type socket);

// Wakes the threads that serve `sockets` until each has taken its socket out of the list
// (under the mutex that `lock` holds) and notified `released`; repeating the wake covers a
// thread that was about to block when it came.
inline void wake_until_released(
    std::unique_lock<std::mutex>& lock, std::condition_variable& released,
    const std::vector<boost::asio::ip::tcp::socket::native_handle_type>& sockets) {
  while (!sockets.empty()) {
    for (const auto& socket : sockets)
      wake_reader(socket);
    released.wait_for(lock, std::chrono::milliseconds(20));
  }
}

}  // namespace tarq::test
