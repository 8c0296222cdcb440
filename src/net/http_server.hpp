#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarq::net {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;  // as sent: "GET", "PATCH", …
  std::string target;  // path and query as sent
  HttpHeaders headers;
  std::string body;

  // The value of the first header named `name` (ASCII case ignored), or nullptr.
  const std::string* header(std::string_view name) const;
};

struct HttpResponse {
  unsigned status = 200;
  HttpHeaders headers;
  std::string body;
  // A HEAD response: the headers of `body` (its length among them) without sending it.
  bool head_only = false;

  static HttpResponse json(unsigned status, std::string body);
  static HttpResponse text(unsigned status, std::string body);
};

using HttpHandler = std::function<boost::asio::awaitable<HttpResponse>(HttpRequest)>;

struct HttpServerLimits {
  std::size_t body_bytes = 1024 * 1024;
  std::size_t header_bytes = 16 * 1024;
  // How long a connection may take to deliver a request (or stay idle between requests)
  // and to take a response.
  std::chrono::seconds idle{30};
};

// A listening socket on `endpoint`. Throws `Error` ("bind 127.0.0.1:49820: Address already
// in use") when it cannot be had.
boost::asio::ip::tcp::acceptor bind_listener(boost::asio::any_io_executor executor,
                                             const boost::asio::ip::tcp::endpoint& endpoint,
                                             int backlog);

// Accepts connections until cancelled, each served on its own strand: HTTP/1.1 with
// keep-alive, one request at a time per connection. Once cancelled it ends its connections,
// requests in flight included, and returns when they have all ended. Requests that break the limits
// are answered 413 or 431 and the connection is closed; malformed ones get 400.
boost::asio::awaitable<void> serve_http(boost::asio::ip::tcp::acceptor listener,
                                        HttpHandler handler, HttpServerLimits limits);

}  // namespace tarq::net
