#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "net/client_message.hpp"
#include "net/proxy.hpp"
#include "net/url.hpp"

namespace boost::asio::ssl {
class context;
}

namespace tarq::net {

// The head of a response: status line and fields.
struct ResponseHead {
  unsigned status = 0;
  std::string reason;
  Headers headers;
};

struct ResponseBody {
  std::string bytes;
  bool truncated = false;
};

// One HTTP/1.1 connection to one origin, plain or TLS, used by one request at a time.
// Transport failures throw `boost::system::system_error`.
class HttpConnection {
 public:
  // Resolves, connects (through a CONNECT tunnel of `proxy` when there is one) and, for
  // https, performs the TLS handshake with SNI and host-name verification against `tls`.
  static boost::asio::awaitable<std::unique_ptr<HttpConnection>> open(
      const Target& target, boost::asio::ssl::context& tls, const Proxy* proxy = nullptr);
  ~HttpConnection();

  // Writes one request and reads the head of its response. `headers` are sent after Host
  // (unless they carry their own) and before Content-Length.
  boost::asio::awaitable<ResponseHead> send(std::string_view method, const Target& target,
                                            const Headers& headers, std::string_view body);
  // The same with a body read from `source` as it is sent, exactly source.size() bytes.
  boost::asio::awaitable<ResponseHead> send(std::string_view method, const Target& target,
                                            const Headers& headers, BodySource& source);
  // Reads the body of the response whose head `send` returned.
  boost::asio::awaitable<ResponseBody> read_body(BodyLimit limit);
  // Reads it into `sink` instead, failing past `max_bytes`.
  boost::asio::awaitable<void> read_body(BodySink& sink, std::uint64_t max_bytes);

  // After `read_body`: whether the connection may carry another request.
  bool reusable() const;
  // For an idle connection: false when the peer has closed it or sent anything unasked.
  bool still_open();

 private:
  struct Impl;
  explicit HttpConnection(std::unique_ptr<Impl> impl);
  // Readies the parser for the response to a request of `method`.
  void start_exchange(std::string_view method);
  ResponseHead take_head() const;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarq::net
