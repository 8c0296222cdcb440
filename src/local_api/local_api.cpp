/*
 * Binds the loopback listener, builds the request handler and passes both to the HTTP server,
 * which this coroutine then awaits. Binding comes first because the handler needs the port
 * actually obtained, which differs from the configured one when that is 0.
 */
#include "local_api/local_api.hpp"

#include <boost/asio/this_coro.hpp>

#include "local_api/logger.hpp"
#include "local_api/routes.hpp"
#include "net/http_server.hpp"
#include "util/log.hpp"

namespace tarq::local_api {
namespace {

constexpr int kBacklog = 128;

}  // namespace

boost::asio::awaitable<void> run_local_api(LocalApiContext context) {
  namespace asio = boost::asio;
  const asio::ip::tcp::endpoint endpoint{asio::ip::address_v4::loopback(),
                                         context.config.local_port};
  auto listener = net::bind_listener(co_await asio::this_coro::executor, endpoint, kBacklog);
  const auto bound = listener.local_endpoint();
  kLog.info("local api listening",
            {{"addr", bound.address().to_string() + ":" + std::to_string(bound.port())}});
  // Shared by the copies of the handler, so they all work on the same settings and lock. `context`
  // is moved from here; its port had to be read earlier.
  auto routes = std::make_shared<Routes>(std::move(context), bound.port());
  net::HttpHandler handler = [routes](net::HttpRequest request) {
    return routes->handle(std::move(request));
  };
  co_await net::serve_http(std::move(listener), std::move(handler), net::HttpServerLimits{});
}

}  // namespace tarq::local_api
