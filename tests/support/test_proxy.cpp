/*
 * Tunnels CONNECT requests over loopback with blocking sockets. The acceptor thread gives each
 * client a thread running serve(), which reads and records the request head, answers with an error
 * or connects upstream, then relays one direction while a second thread relays the other. Sockets
 * stay in the list until the proxy is destroyed, so the references held by threads remain valid.
 * keep() and spawn() test the stop flag under the mutex, so once the destructor has set it, both
 * lists stop growing and can be woken and joined.
 */
#include "support/test_proxy.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <functional>
#include <list>

#include "support/socket_wake.hpp"

namespace tarq::test {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// The value of header `name` (lower case) in a request head, or empty.
std::string header_value(const std::string& head, const std::string& name) {
  std::size_t at = head.find("\r\n");
  while (at != std::string::npos && at + 2 < head.size()) {
    const auto end = head.find("\r\n", at + 2);
    const auto line = head.substr(at + 2, end - at - 2);
    const auto colon = line.find(':');
    std::string field = line.substr(0, colon);
    for (auto& c : field)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Without a colon, `field` is the whole line, which must not count as a header.
    if (colon != std::string::npos && field == name)
      return line.substr(line.find_first_not_of(' ', colon + 1));
    at = end;
  }
  return {};
}

void relay(tcp::socket& from, tcp::socket& to) {
  char buffer[16 * 1024];
  boost::system::error_code error;
  for (;;) {
    const auto got = from.read_some(asio::buffer(buffer), error);
    if (error || asio::write(to, asio::buffer(buffer, got), error) != got || error)
      break;
  }
  // The peer of `to` sees the end of the data, while the opposite relay can go on reading from
  // that socket.
  to.shutdown(tcp::socket::shutdown_send, error);
}

}  // namespace

struct TestConnectProxy::Impl {
  ProxyBehaviour behaviour;
  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  mutable std::mutex mutex;
  std::vector<TunnelRequest> requests;
  std::list<tcp::socket> sockets;  // every socket, for the destructor to wake their threads
  std::vector<std::thread> threads;
  bool stopping = false;
  std::thread acceptor_thread;

  // Returns a pointer that later additions leave valid, since a std::list does not move its
  // elements. Null once the proxy is stopping, and the socket then closes with the parameter.
  tcp::socket* keep(tcp::socket socket) {
    std::lock_guard lock(mutex);
    if (stopping)
      return nullptr;
    sockets.push_back(std::move(socket));
    return &sockets.back();
  }

  // False once the proxy is stopping: the destructor joins only threads started before.
  bool spawn(std::function<void()> work) {
    std::lock_guard lock(mutex);
    if (stopping)
      return false;
    threads.emplace_back(std::move(work));
    return true;
  }

  void accept_loop() {
    for (;;) {
      boost::system::error_code error;
      tcp::socket socket(io);
      acceptor.accept(socket, error);
      if (error)
        return;
      auto* client = keep(std::move(socket));
      if (client == nullptr)
        return;
      spawn([this, client] { serve(*client); });
    }
  }

  void serve(tcp::socket& client) {
    boost::system::error_code error;
    std::string head;
    char byte = 0;
    // Reads single bytes so that nothing past the blank line is taken; what a client sends early
    // stays in the socket for relay().
    while (!head.ends_with("\r\n\r\n") && asio::read(client, asio::buffer(&byte, 1), error) == 1)
      head += byte;
    if (error)
      return;
    TunnelRequest request{head.substr(0, head.find("\r\n")),
                          header_value(head, "proxy-authorization")};
    {
      std::lock_guard lock(mutex);
      requests.push_back(request);
    }
    auto answer = [&](const std::string& status) {
      asio::write(client, asio::buffer("HTTP/1.1 " + status + "\r\nContent-Length: 0\r\n\r\n"),
                  error);
      client.shutdown(tcp::socket::shutdown_send, error);
    };
    // Tested first, so a proxy that also requires authorization still answers 403.
    if (behaviour.refuse)
      return answer("403 Forbidden");
    if (behaviour.required_authorization &&
        request.authorization != *behaviour.required_authorization)
      return answer("407 Proxy Authentication Required");
    // "CONNECT host:port HTTP/1.1"
    const auto authority = request.request_line.substr(8, request.request_line.rfind(' ') - 8);
    // The last colon, because an IPv6 address has its own: "[::1]:8443" gives host "::1" and port
    // "8443".
    const auto colon = authority.rfind(':');
    auto host = authority.substr(0, colon);
    if (host.starts_with('['))
      host = host.substr(1, host.size() - 2);
    tcp::socket upstream_socket(io);
    tcp::resolver resolver(io);
    // A failed lookup gives no endpoints, which connect() reports as an error too, so one check
    // covers both.
    asio::connect(upstream_socket, resolver.resolve(host, authority.substr(colon + 1), error),
                  error);
    if (error)
      return answer("502 Bad Gateway");
    auto* upstream = keep(std::move(upstream_socket));
    if (upstream == nullptr)
      return;
    // Bypasses answer(), which would shut the sending side, and precedes both relays so that no
    // tunnel byte overtakes it.
    asio::write(client, asio::buffer(std::string("HTTP/1.1 200 Connection established\r\n\r\n")),
                error);
    if (spawn([&client, upstream] { relay(*upstream, client); }))
      relay(client, *upstream);
  }
};

TestConnectProxy::TestConnectProxy(ProxyBehaviour behaviour) : impl_(std::make_unique<Impl>()) {
  impl_->behaviour = std::move(behaviour);
  impl_->acceptor_thread = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

TestConnectProxy::~TestConnectProxy() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    // close() alone wakes neither a blocked accept() nor a blocked read().
    wake_acceptor(impl_->acceptor);
    for (auto& socket : impl_->sockets)
      wake_reader(socket.native_handle());
  }
  // Joined with the mutex released, because accept_loop() may be waiting for it in keep() or
  // spawn().
  impl_->acceptor_thread.join();
  // Threads spawn no more once stopping is set, so the list no longer grows.
  for (auto& thread : impl_->threads)
    thread.join();
}

std::string TestConnectProxy::url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port());
}

std::vector<TunnelRequest> TestConnectProxy::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

}  // namespace tarq::test
