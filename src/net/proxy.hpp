#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "crypto/secret_bytes.hpp"
#include "net/url.hpp"

namespace tarq::net {

// An HTTP proxy that connections go through by CONNECT tunnels.
struct Proxy {
  std::string host;  // no brackets
  std::string port;
  // "Basic …" from the user and password in the proxy's URL; empty: none. Never logged and
  // never part of an error text; wiped when dropped.
  crypto::SecretBytes authorization;
  // The proxy for people to read, without user and password: "http://127.0.0.1:3128".
  std::string shown;
  // Why this proxy cannot be used (an unsupported scheme, say); every connection that
  // should go through it fails with this text instead of bypassing it.
  std::string unusable;
};

// Which targets go through which proxy. Plain http (and ws) targets are tunnelled with
// CONNECT too, like https ones, rather than sent to the proxy in absolute form.
struct ProxySettings {
  std::optional<Proxy> http;   // for http and ws targets
  std::optional<Proxy> https;  // for https and wss targets
  // Entries of the no-proxy list as given: "*", host names and domains, IP addresses with
  // an optional /bits, each with an optional :port.
  std::vector<std::string> no_proxy;

  // The proxy `target` goes through, or nullptr for a direct connection.
  const Proxy* proxy_for(const Target& target) const;

  // Read from a snapshot of the environment: `http_proxy`, `HTTP_PROXY`, `https_proxy`,
  // `HTTPS_PROXY`, then `all_proxy`, `ALL_PROXY` for either, and `no_proxy`, `NO_PROXY`; the
  // lower-case form wins when both are set, and an empty value counts as unset. A proxy
  // given without a scheme is an http one; without a port, port 1080.
  static ProxySettings from_environment(const std::map<std::string, std::string>& environment);
};

// Reads one proxy URL; `source` names where it came from for `unusable` texts.
Proxy parse_proxy(std::string_view url, std::string_view source);

// Whether the no-proxy entries exempt `host` (no brackets) on `port`: "*" exempts every
// host; a name exempts itself and every name below it (a leading dot changes nothing);
// an IP address exempts itself, with /bits its whole network; an entry with :port only
// that port. Names compare case-insensitively and a trailing dot is ignored.
bool exempt_from_proxy(const std::vector<std::string>& no_proxy, std::string_view host,
                       std::string_view port);

}  // namespace tarq::net
