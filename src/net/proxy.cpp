/*
 * Decides whether a target is reached through an HTTP proxy, from settings read out of an
 * environment map. from_environment() parses the variables once; proxy_for() then picks a proxy by
 * the target's TLS flag, unless the no-proxy list exempts its host and port. A proxy URL that
 * cannot be used is not thrown as an error here but recorded in `unusable`, and proxy_for() still
 * returns that proxy, so that the connection fails instead of silently going direct.
 */
#include "net/proxy.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/url/parse.hpp>
#include <charconv>

#include "text/ascii.hpp"
#include "util/base64.hpp"

namespace tarq::net {
namespace {

namespace urls = boost::urls;
namespace ip = boost::asio::ip;

// The first of the two variables that is set and not empty: its name and value.
std::optional<std::pair<std::string, std::string>> variable(
    const std::map<std::string, std::string>& environment, const std::string& lower,
    const std::string& upper) {
  // Lower case is looked up first and so wins; an empty lower-case variable does not hide a filled
  // upper-case one.
  for (const auto* name : {&lower, &upper}) {
    const auto found = environment.find(*name);
    if (found != environment.end() && !found->second.empty())
      return *found;
  }
  return std::nullopt;
}

std::string_view without_trailing_dot(std::string_view name) {
  if (!name.empty() && name.back() == '.')
    name.remove_suffix(1);
  return name;
}

// Splits "host:port", "[v6]:port", "v6" and "v4/bits:port" entries into address part and
// port; a bare IPv6 address has colons but no port.
void split_port(std::string_view entry, std::string_view& host, std::string_view& port) {
  // The default result, the whole entry and no port, also stands for an unclosed bracket and for a
  // bare IPv6 address.
  host = entry;
  port = {};
  if (entry.starts_with('[')) {
    const auto close = entry.find(']');
    if (close == std::string_view::npos)
      return;
    // "[::1]:443" gives "::1" and "443".
    host = entry.substr(1, close - 1);
    if (close + 1 < entry.size() && entry[close + 1] == ':')
      port = entry.substr(close + 2);
    return;
  }
  const auto colon = entry.rfind(':');
  if (colon != std::string_view::npos && entry.find(':') == colon) {
    host = entry.substr(0, colon);
    port = entry.substr(colon + 1);
  }
}

// Whether the first `bits` bits of the two addresses (of one family) are equal.
bool same_network(const ip::address& a, const ip::address& b, unsigned bits) {
  if (a.is_v4() != b.is_v4())
    return false;
  std::vector<unsigned char> left, right;
  if (a.is_v4()) {
    const auto x = a.to_v4().to_bytes();
    const auto y = b.to_v4().to_bytes();
    left.assign(x.begin(), x.end());
    right.assign(y.begin(), y.end());
  } else {
    const auto x = a.to_v6().to_bytes();
    const auto y = b.to_v6().to_bytes();
    left.assign(x.begin(), x.end());
    right.assign(y.begin(), y.end());
  }
  // Keeps the loop below inside the arrays: at most 32 bits for IPv4 and 128 for IPv6.
  if (bits > left.size() * 8)
    return false;
  for (std::size_t i = 0; bits > 0; ++i) {
    const unsigned take = bits >= 8 ? 8 : bits;
    const unsigned mask = (0xffu << (8 - take)) & 0xffu;
    if ((left[i] & mask) != (right[i] & mask))
      return false;
    bits -= take;
  }
  return true;
}

bool address_matches(std::string_view entry, const ip::address& host) {
  std::string_view network = entry;
  std::optional<unsigned> bits;
  if (const auto slash = entry.find('/'); slash != std::string_view::npos) {
    network = entry.substr(0, slash);
    unsigned value = 0;
    const auto digits = entry.substr(slash + 1);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
      return false;
    bits = value;
  }
  boost::system::error_code error;
  const auto address = ip::make_address(std::string(network), error);
  if (error || address.is_v4() != host.is_v4())
    return false;
  // Without /bits all bits must agree, which is a comparison of single addresses.
  return same_network(address, host, bits.value_or(host.is_v4() ? 32 : 128));
}

bool name_matches(std::string_view entry, std::string_view host) {
  if (entry.starts_with('.'))
    entry.remove_prefix(1);
  entry = without_trailing_dot(entry);
  if (entry.empty())
    return false;
  if (entry.size() == host.size())
    return boost::beast::iequals(entry, host);
  // The dot before the suffix keeps matches on label borders: "example.com" covers
  // "api.example.com" but not "badexample.com". The size test comes first, so the index cannot
  // wrap below zero.
  return entry.size() < host.size() && host[host.size() - entry.size() - 1] == '.' &&
         boost::beast::iequals(entry, host.substr(host.size() - entry.size()));
}

}  // namespace

Proxy parse_proxy(std::string_view url, std::string_view source) {
  Proxy proxy;
  // The URL may hold a password: it is never repeated, and every copy of it, decoded or
  // encoded, is wiped when dropped.
  const auto text =
      crypto::concatenated({url.find("://") == std::string_view::npos ? "http://" : "", url});
  // The parsed view points into `text`, which therefore has to live until the function returns.
  const auto parsed = urls::parse_uri(text.view());
  if (!parsed || parsed->host_address().empty()) {
    proxy.unusable = "the proxy in " + std::string(source) + " is not a valid URL";
    return proxy;
  }
  const urls::url_view& view = *parsed;
  proxy.host = view.host_address();
  proxy.port = view.has_port() && !view.port().empty() ? std::string(view.port()) : "1080";
  // An IPv6 host is stored without brackets, so they are put back for display; otherwise its
  // colons would run into the port.
  const std::string host_text = view.host_type() == urls::host_type::ipv6
                                    ? "[" + proxy.host + "]"
                                    : std::string(view.encoded_host());
  proxy.shown = text::ascii_lower(view.scheme()) + "://" + host_text + ":" + proxy.port;
  // Checked after host, port and `shown` are filled in, so the message can name the proxy without
  // its credentials.
  if (view.scheme_id() != urls::scheme::http) {
    proxy.unusable = "proxy " + proxy.shown + " from " + std::string(source) +
                     ": only http proxies are supported";
    return proxy;
  }
  if (view.has_userinfo()) {
    // Decoding never lengthens: the buffer is never reallocated, leaving no copy behind.
    std::string credentials;
    // Room for user, colon and password. A user without a password still gets the colon, "user:",
    // as Basic authentication expects.
    credentials.reserve(view.encoded_user().size() + 1 + view.encoded_password().size());
    view.user(urls::string_token::append_to(credentials));
    credentials += ':';
    view.password(urls::string_token::append_to(credentials));
    std::string encoded = util::base64_encode(credentials);
    proxy.authorization = crypto::concatenated({"Basic ", encoded});
    // Both are plain strings that do not clear themselves, so they are wiped by hand once
    // `authorization` holds its own copy.
    crypto::wipe(encoded);
    crypto::wipe(credentials);
  }
  return proxy;
}

bool exempt_from_proxy(const std::vector<std::string>& no_proxy, std::string_view host,
                       std::string_view port) {
  host = without_trailing_dot(host);
  boost::system::error_code error;
  // Decides how the entries are compared: an IP address is matched only against address entries, a
  // name only by its labels.
  const auto address = ip::make_address(std::string(host), error);
  const bool is_address = !error;
  for (const auto& raw : no_proxy) {
    const auto entry = text::trim_blanks(raw);
    if (entry == "*")
      return true;
    std::string_view entry_host;
    std::string_view entry_port;
    split_port(entry, entry_host, entry_port);
    // An entry such as ":8080" has no host and is skipped. Ports are compared as text, so "0443"
    // does not match "443".
    if (entry_host.empty() || (!entry_port.empty() && entry_port != port))
      continue;
    if (is_address ? address_matches(entry_host, address) : name_matches(entry_host, host))
      return true;
  }
  return false;
}

const Proxy* ProxySettings::proxy_for(const Target& target) const {
  const auto& proxy = target.tls ? https : http;
  if (!proxy || exempt_from_proxy(no_proxy, target.host, target.port))
    return nullptr;
  // Points into these settings, so it must not be used after they are destroyed or changed.
  return &*proxy;
}

ProxySettings ProxySettings::from_environment(
    const std::map<std::string, std::string>& environment) {
  ProxySettings settings;
  const auto all = variable(environment, "all_proxy", "ALL_PROXY");
  // The scheme's own variable beats all_proxy, and the name of the variable actually used goes
  // along for error texts.
  const auto read = [&](const std::string& lower, const std::string& upper) {
    const auto chosen = variable(environment, lower, upper);
    std::optional<Proxy> proxy;
    if (chosen || all)
      proxy =
          parse_proxy(chosen ? chosen->second : all->second, chosen ? chosen->first : all->first);
    return proxy;
  };
  settings.http = read("http_proxy", "HTTP_PROXY");
  settings.https = read("https_proxy", "HTTPS_PROXY");
  if (const auto chosen = variable(environment, "no_proxy", "NO_PROXY")) {
    const auto* value = &chosen->second;
    std::size_t start = 0;
    // Splits at commas and spaces. In "a, b" the space directly after the comma yields an empty
    // piece, which is dropped. The last piece sets start to size + 1, which ends the loop.
    while (start <= value->size()) {
      auto end = value->find_first_of(", ", start);
      if (end == std::string::npos)
        end = value->size();
      if (end > start)
        settings.no_proxy.push_back(value->substr(start, end - start));
      start = end + 1;
    }
  }
  return settings;
}

}  // namespace tarq::net
