/*
 * Supplies the pieces around the HTTP server: header lookup on a request, ready-made JSON and text
 * responses, and a listening socket whose setup failures become one "bind address:port: reason"
 * error.
 */
#include <boost/system/system_error.hpp>

#include "base/error.hpp"
#include "net/http_server.hpp"
#include "platform/listener_address.hpp"
#include "text/ascii.hpp"

namespace tarq::net {
// Returns the first match, or nullptr when there is none. The pointer refers into `headers`, so it
// lasts only while that list is unchanged.
const std::string* HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (text::equals_ignoring_ascii_case(key, name))
      return &value;
  }
  return nullptr;
}

HttpResponse HttpResponse::json(unsigned status, std::string body) {
  return {status, {{"content-type", "application/json"}}, std::move(body)};
}

HttpResponse HttpResponse::text(unsigned status, std::string body) {
  return {status, {{"content-type", "text/plain; charset=utf-8"}}, std::move(body)};
}

boost::asio::ip::tcp::acceptor bind_listener(boost::asio::any_io_executor executor,
                                             const boost::asio::ip::tcp::endpoint& endpoint,
                                             int backlog) {
  using boost::asio::ip::tcp;
  const auto where = endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
  tcp::acceptor acceptor(executor);
  try {
    acceptor.open(endpoint.protocol());
    // Placed between open and bind, when the socket exists but has no address yet.
    platform::claim_listening_address(acceptor);
    acceptor.bind(endpoint);
    acceptor.listen(backlog);
  } catch (const boost::system::system_error& e) {
    throw Error("bind " + where + ": " + e.code().message());
  }
  return acceptor;
}

}  // namespace tarq::net
