#include <gtest/gtest.h>

#include "net/proxy.hpp"

namespace tarq::net {
namespace {

TEST(ProxySettingsTest, ReadsTheVariablesLowerCaseFirst) {
  const auto settings = ProxySettings::from_environment({
      {"http_proxy", "http://lower:3128"},
      {"HTTP_PROXY", "http://upper:3128"},
      {"https_proxy", ""},  // empty counts as unset
      {"HTTPS_PROXY", "secure.example"},
      {"NO_PROXY", "a.example, b.example,,c.example"},
  });
  ASSERT_TRUE(settings.http && settings.https);
  EXPECT_EQ(settings.http->host, "lower");
  // No scheme: an http proxy; no port: 1080.
  EXPECT_EQ(settings.https->shown, "http://secure.example:1080");
  EXPECT_EQ(settings.no_proxy, (std::vector<std::string>{"a.example", "b.example", "c.example"}));

  const auto fallback = ProxySettings::from_environment({{"ALL_PROXY", "http://all:8080"}});
  ASSERT_TRUE(fallback.http && fallback.https);
  EXPECT_EQ(fallback.http->shown, "http://all:8080");
  EXPECT_EQ(fallback.https->shown, "http://all:8080");

  EXPECT_FALSE(ProxySettings::from_environment({{"PATH", "/bin"}}).http);
}

TEST(ProxySettingsTest, CredentialsBecomeBasicAuthorizationAndNeverShow) {
  const auto proxy = parse_proxy("http://al%20ice:p%40ss:word@[::1]:3128/", "https_proxy");
  EXPECT_EQ(proxy.host, "::1");
  EXPECT_EQ(proxy.port, "3128");
  EXPECT_EQ(proxy.shown, "http://[::1]:3128");
  // base64("al ice:p@ss:word")
  EXPECT_EQ(proxy.authorization, "Basic YWwgaWNlOnBAc3M6d29yZA==");
  EXPECT_TRUE(proxy.unusable.empty());

  for (const auto* url : {"socks5://user:secret@h:1080", "https://user:secret@h", "http://"}) {
    const auto refused = parse_proxy(url, "all_proxy");
    EXPECT_FALSE(refused.unusable.empty()) << url;
    EXPECT_EQ(refused.unusable.find("secret"), std::string::npos) << refused.unusable;
    EXPECT_NE(refused.unusable.find("all_proxy"), std::string::npos) << refused.unusable;
  }
}

TEST(ProxySettingsTest, NoProxyEntriesExemptNamesDomainsAddressesAndPorts) {
  struct Case {
    std::vector<std::string> no_proxy;
    std::string host;
    std::string port;
    bool exempt;
  };
  const std::vector<Case> cases = {
      {{"*"}, "anything.example", "443", true},
      {{"example.com"}, "example.com", "443", true},
      {{"example.com"}, "EXAMPLE.com.", "443", true},
      {{"example.com"}, "www.example.com", "443", true},
      {{".example.com"}, "example.com", "443", true},
      {{".example.com"}, "a.b.example.com", "443", true},
      {{"example.com"}, "notexample.com", "443", false},
      {{"example.com"}, "example.com.org", "443", false},
      {{"*.example.com"}, "www.example.com", "443", false},  // only a lone * is a wildcard
      {{"localhost"}, "127.0.0.1", "80", false},             // names never match addresses
      {{"127.0.0.1"}, "127.0.0.1", "80", true},
      {{"127.0.0.0/8"}, "127.4.5.6", "80", true},
      {{"10.0.0.0/8"}, "11.0.0.1", "80", false},
      {{"::1"}, "::1", "80", true},
      {{"[::1]:8080"}, "::1", "8080", true},
      {{"fd00::/8"}, "fd12::5", "80", true},
      {{"fd00::/8"}, "127.0.0.1", "80", false},
      {{"relay.example:8443"}, "relay.example", "8443", true},
      {{"relay.example:8443"}, "relay.example", "443", false},
      {{"127.0.0.1:80"}, "127.0.0.1", "80", true},
      {{"other.example", " relay.example "}, "relay.example", "443", true},
      {{}, "relay.example", "443", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exempt_from_proxy(c.no_proxy, c.host, c.port), c.exempt)
        << (c.no_proxy.empty() ? "" : c.no_proxy.front()) << " vs " << c.host << ":" << c.port;
  }
}

TEST(ProxySettingsTest, PicksTheProxyByTheTargetsScheme) {
  auto settings = ProxySettings::from_environment(
      {{"http_proxy", "http://plain:1"}, {"https_proxy", "http://secure:2"}, {"no_proxy", "skip"}});
  EXPECT_EQ(settings.proxy_for(parse_target("http://a/"))->host, "plain");
  EXPECT_EQ(settings.proxy_for(parse_target("https://a/"))->host, "secure");
  EXPECT_EQ(settings.proxy_for(parse_websocket_target("ws://a/ws"))->host, "plain");
  EXPECT_EQ(settings.proxy_for(parse_websocket_target("wss://a/ws"))->host, "secure");
  EXPECT_EQ(settings.proxy_for(parse_target("https://skip:8443/")), nullptr);
}

}  // namespace
}  // namespace tarq::net
