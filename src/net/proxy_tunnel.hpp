#pragma once

// The CONNECT exchange with a proxy, over any connected stream (a socket, Beast's
// tcp_stream with its deadline); private to the client's connection openers.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>
#include <string>
#include <string_view>

#include "net/proxy.hpp"
#include "net/url.hpp"

namespace tarq::net {

// The host and port a connection dials: the proxy's when there is one, else the target's;
// `where` names it in errors ("host:port" or "proxy http://host:port").
struct DialPoint {
  std::string host;
  std::string port;
  std::string where;
};

// Throws the proxy's `unusable` text when it has one.
DialPoint dial_point(const Target& target, const Proxy* proxy);

// "CONNECT host:port HTTP/1.1" with Host and, when the proxy has credentials, its
// Proxy-Authorization (hence wiped when dropped).
crypto::SecretBytes tunnel_request(const Proxy& proxy, const Target& target);

// Throws "proxy <shown> refused the tunnel: 403 Forbidden" for a reply other than 2xx, or
// "proxy <shown> answered the tunnel request with …" for one that is not HTTP.
void check_tunnel_reply(const Proxy& proxy, std::string_view head);

// Throws "tunnel through proxy <shown>: <what failed>" for a transport failure.
[[noreturn]] void throw_tunnel_failure(const Proxy& proxy, const boost::system::error_code& code);

// Asks the proxy that `stream` is connected to for a tunnel to `target` and reads its reply
// byte by byte: nothing past the reply's blank line may be taken from the stream, because
// those bytes belong to the target (its TLS handshake, say).
template <class Stream>
boost::asio::awaitable<void> open_tunnel(Stream& stream, const Proxy& proxy, const Target& target) {
  constexpr std::size_t kMaxReply = 16 * 1024;
  const crypto::SecretBytes request = tunnel_request(proxy, target);
  std::string head;
  try {
    co_await boost::asio::async_write(stream, boost::asio::buffer(request.data(), request.size()),
                                      boost::asio::use_awaitable);
    char byte = 0;
    while (!head.ends_with("\r\n\r\n") && head.size() < kMaxReply) {
      co_await stream.async_read_some(boost::asio::buffer(&byte, 1), boost::asio::use_awaitable);
      head += byte;
    }
  } catch (const boost::system::system_error& error) {
    if (error.code() == boost::asio::error::operation_aborted)
      throw;
    throw_tunnel_failure(proxy, error.code());
  }
  check_tunnel_reply(proxy, head);
}

}  // namespace tarq::net
