/*
 * Supplies the pieces of a CONNECT exchange: where to dial, the request text and the check of the
 * reply. dial_point() comes first, as it alone rejects an unusable proxy; open_tunnel() then sends
 * tunnel_request() and passes the reply's head to check_tunnel_reply().
 */
#include "net/proxy_tunnel.hpp"

#include "base/error.hpp"

namespace tarq::net {
namespace {

// "host:port" with brackets around an IPv6 address.
std::string authority(std::string_view host, std::string_view port) {
  // A colon can only come from an IPv6 address, as the port is passed separately: "::1" and "443"
  // give "[::1]:443".
  const bool ipv6 = host.find(':') != std::string_view::npos;
  return (ipv6 ? "[" + std::string(host) + "]" : std::string(host)) + ":" + std::string(port);
}

}  // namespace

DialPoint dial_point(const Target& target, const Proxy* proxy) {
  if (proxy == nullptr)
    return {target.host, target.port, target.host + ":" + target.port};
  if (!proxy->unusable.empty())
    throw Error(proxy->unusable, ErrorKind::kInvalidInput);
  return {proxy->host, proxy->port, "proxy " + proxy->shown};
}

crypto::SecretBytes tunnel_request(const Proxy& proxy, const Target& target) {
  const auto where = authority(target.host, target.port);
  const std::string head = "CONNECT " + where + " HTTP/1.1\r\nHost: " + where + "\r\n";
  // Either branch ends with the blank line that completes the request.
  if (proxy.authorization.empty())
    return crypto::concatenated({head, "\r\n"});
  return crypto::concatenated(
      {head, "Proxy-Authorization: ", proxy.authorization.view(), "\r\n\r\n"});
}

void check_tunnel_reply(const Proxy& proxy, std::string_view head) {
  // "HTTP/1.1 200 Connection established"
  const auto line = head.substr(0, head.find("\r\n"));
  const auto digit = [&](std::size_t at) { return line[at] >= '0' && line[at] <= '9'; };
  // The length test guards the fixed positions: in "HTTP/1.1 200" the space is at 8 and the status
  // at 9 to 11.
  const bool http = line.size() >= 12 && line.starts_with("HTTP/1.") && line[8] == ' ' &&
                    digit(9) && digit(10) && digit(11) && (line.size() == 12 || line[12] == ' ');
  // A head without the blank line, such as one cut off at open_tunnel()'s size limit, is rejected
  // even if its status line is good.
  if (!head.ends_with("\r\n\r\n") || !http)
    throw Error("proxy " + proxy.shown + " answered the tunnel request with no HTTP reply",
                ErrorKind::kIo);
  const auto status = line.substr(9, 3);
  if (status[0] != '2') {
    const auto reason = line.size() > 13 ? line.substr(13) : std::string_view{};
    throw Error("proxy " + proxy.shown + " refused the tunnel: " + std::string(status) +
                    (reason.empty() ? "" : " " + std::string(reason)),
                ErrorKind::kIo);
  }
}

void throw_tunnel_failure(const Proxy& proxy, const boost::system::error_code& code) {
  throw Error({"tunnel through proxy " + proxy.shown, code.message()}, ErrorKind::kIo);
}

}  // namespace tarq::net
