#pragma once

#include <string>
#include <string_view>

namespace tarq::net {

// What one request needs to know about an http or https URL.
struct Target {
  bool tls = false;
  std::string host;            // for resolving and TLS: no brackets, percent-decoded
  std::string port;            // the explicit port or the scheme's default
  std::string host_header;     // the Host header: host as written, port when explicit
  std::string request_target;  // path and query, "/" for an empty path

  // "https://example.com:443": connections are pooled and credentials kept per origin.
  std::string origin() const;
};

// Throws "invalid URL `<url>`: <reason>" or "unsupported URL scheme `<scheme>` in `<url>`".
Target parse_target(std::string_view url);

// The same for a ws or wss URL (`tls` for wss).
Target parse_websocket_target(std::string_view url);

// The URL that a redirect's Location names, resolved against the URL it answered.
// Throws "invalid redirect location `<location>`: <reason>".
std::string resolve_location(std::string_view base_url, std::string_view location);

// `url` without its user information ("https://user:secret@host/x" becomes
// "https://host/x"), for log lines; text that is not a URL comes back as "(invalid URL)".
std::string without_userinfo(std::string_view url);

// `segment` percent-encoded as one path segment: "a b/c" becomes "a%20b%2Fc".
std::string encode_path_segment(std::string_view segment);

}  // namespace tarq::net
