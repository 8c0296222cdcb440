#include <boost/system/system_error.hpp>

#include "base/error.hpp"
#include "net/http_server.hpp"

namespace tarq::net {
namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; };
    if (lower(a[i]) != lower(b[i]))
      return false;
  }
  return true;
}

}  // namespace

const std::string* HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equals_ignoring_case(key, name))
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
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(backlog);
  } catch (const boost::system::system_error& e) {
    throw Error("bind " + where + ": " + e.code().message());
  }
  return acceptor;
}

}  // namespace tarq::net
