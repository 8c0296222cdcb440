/*
 * Splits URLs into what a connection and its request need, and resolves, strips and encodes URLs.
 * Both public parsers share parse_target_of() and differ only in the schemes they accept.
 */
#include "net/url.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/pchars.hpp>
#include <boost/url/url.hpp>

#include "base/error.hpp"
#include "text/ascii.hpp"

namespace tarq::net {
namespace urls = boost::urls;

std::string Target::origin() const {
  std::string name = text::ascii_lower(host);
  if (name.find(':') != std::string::npos) {
    name = "[" + name + "]";
  }
  return (tls ? "https://" : "http://") + name + ":" + port;
}

namespace {

// `tls_scheme` and `plain_scheme`: the two schemes a caller accepts ("https" and "http").
Target parse_target_of(std::string_view url, urls::scheme plain_scheme, urls::scheme tls_scheme) {
  const auto parsed = urls::parse_uri(url);
  if (!parsed) {
    throw Error("invalid URL `" + std::string(url) + "`: " + parsed.error().message());
  }
  const urls::url_view& view = *parsed;
  Target target;
  if (view.scheme_id() == plain_scheme) {
    target.tls = false;
  } else if (view.scheme_id() == tls_scheme) {
    target.tls = true;
  } else {
    throw Error("unsupported URL scheme `" + std::string(view.scheme()) + "` in `" +
                without_userinfo(url) + "`");
  }
  target.host = view.host_address();
  if (target.host.empty()) {
    throw Error("invalid URL `" + std::string(url) + "`: no host");
  }
  target.port = view.has_port() && !view.port().empty() ? std::string(view.port())
                                                        : (target.tls ? "443" : "80");
  target.host_header = std::string(view.encoded_host_and_port());
  target.request_target = std::string(view.encoded_path());
  if (target.request_target.empty()) {
    target.request_target = "/";
  }
  if (view.has_query()) {
    target.request_target += "?" + std::string(view.encoded_query());
  }
  return target;
}

}  // namespace

Target parse_target(std::string_view url) {
  return parse_target_of(url, urls::scheme::http, urls::scheme::https);
}

Target parse_websocket_target(std::string_view url) {
  return parse_target_of(url, urls::scheme::ws, urls::scheme::wss);
}

std::string resolve_location(std::string_view base_url, std::string_view location) {
  const auto reference = urls::parse_uri_reference(location);
  if (!reference) {
    throw Error("invalid redirect location `" + std::string(location) +
                "`: " + reference.error().message());
  }
  urls::url resolved(base_url);
  const auto result = resolved.resolve(*reference);
  if (!result) {
    throw Error("invalid redirect location `" + std::string(location) +
                "`: " + result.error().message());
  }
  resolved.remove_fragment();
  return std::string(resolved.buffer());
}

std::string without_userinfo(std::string_view url) {
  const auto parsed = urls::parse_uri_reference(url);
  // Without a parse there is no telling where the user and password are, so none of the text is
  // returned.
  if (!parsed)
    return "(invalid URL)";
  urls::url copy(*parsed);
  copy.remove_userinfo();
  return std::string(copy.buffer());
}

// "/" is not among the allowed characters, so the result stays one segment: "a/b c" becomes
// "a%2Fb%20c". A "%" is encoded too, so text that is already encoded would be encoded twice.
std::string encode_path_segment(std::string_view segment) {
  return urls::encode(segment, urls::pchars);
}

}  // namespace tarq::net
