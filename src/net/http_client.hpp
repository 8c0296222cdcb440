#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/client_message.hpp"
#include "net/proxy.hpp"

namespace tarq::net {

struct ClientOptions {
  // Sent unless a request carries its own; empty: none.
  std::string user_agent;
  // Time limit for each whole exchange (redirects and body included) unless the request
  // sets its own; nullopt: none.
  std::optional<std::chrono::milliseconds> timeout;
  std::size_t max_idle_per_origin = 8;
  std::chrono::seconds idle_timeout{90};
  // PEM certificates trusted in addition to the system's trust store.
  std::vector<std::string> extra_ca_pem;
  // The proxies that requests go through; none by default.
  ProxySettings proxies;
};

class ClientState;

// The HTTP/1.1 client for http and https: keep-alive connections pooled per origin, TLS
// verified against the system trust store with SNI and host-name checks, redirects
// followed. Copies share one pool; every copy may be used from any thread at once.
class Client {
 public:
  static constexpr int kMaxRedirects = 10;

  // Throws "create HTTP client: …" when the TLS setup fails.
  explicit Client(ClientOptions options = {});

  // Sends `request` and reads the response; any status is a response. Failures throw
  // `tarq::Error`: an invalid URL or header, the transport, the time limit ("timed out
  // after 30s"), a body past a failing limit, too many redirects.
  boost::asio::awaitable<Response> request(Request request) const;

 private:
  std::shared_ptr<ClientState> state_;
};

}  // namespace tarq::net
