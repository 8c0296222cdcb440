#include "net/url.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"

namespace tarq::net {
namespace {

TEST(Url, ParsesTargets) {
  const Target plain = parse_target("http://Example.com/a%20b?q=1#frag");
  EXPECT_FALSE(plain.tls);
  EXPECT_EQ(plain.host, "Example.com");
  EXPECT_EQ(plain.port, "80");
  EXPECT_EQ(plain.host_header, "Example.com");
  EXPECT_EQ(plain.request_target, "/a%20b?q=1");
  EXPECT_EQ(plain.origin(), "http://example.com:80");

  const Target secure = parse_target("https://[::1]:8443");
  EXPECT_TRUE(secure.tls);
  EXPECT_EQ(secure.host, "::1");
  EXPECT_EQ(secure.port, "8443");
  EXPECT_EQ(secure.host_header, "[::1]:8443");
  EXPECT_EQ(secure.request_target, "/");
  EXPECT_EQ(secure.origin(), "https://[::1]:8443");
}

// Each parser takes its own two schemes only.
TEST(Url, ParsesWebSocketTargets) {
  const Target plain = parse_websocket_target("ws://relay.example//ws");
  EXPECT_FALSE(plain.tls);
  EXPECT_EQ(plain.port, "80");
  EXPECT_EQ(plain.request_target, "//ws");

  const Target secure = parse_websocket_target("wss://127.0.0.1/base/ws");
  EXPECT_TRUE(secure.tls);
  EXPECT_EQ(secure.port, "443");
  EXPECT_EQ(secure.host_header, "127.0.0.1");
  EXPECT_EQ(secure.request_target, "/base/ws");

  EXPECT_THROW(parse_websocket_target("https://relay.example/ws"), Error);
  EXPECT_THROW(parse_target("wss://relay.example/ws"), Error);
}

TEST(Url, ResolvesRedirectLocations) {
  EXPECT_EQ(resolve_location("http://a.example/x/y?q", "z"), "http://a.example/x/z");
  EXPECT_EQ(resolve_location("http://a.example/x/y", "/top#part"), "http://a.example/top");
  EXPECT_EQ(resolve_location("http://a.example/x", "https://b.example/"), "https://b.example/");
}

TEST(Url, EncodesOnePathSegment) {
  EXPECT_EQ(encode_path_segment("report 1/2%.txt"), "report%201%2F2%25.txt");
  EXPECT_EQ(encode_path_segment("did:key:z6Mk"), "did:key:z6Mk");
  EXPECT_EQ(encode_path_segment("a?b#c"), "a%3Fb%23c");
}

TEST(Url, LeavesUserInformationOutOfLogText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://relay.example/api", "https://relay.example/api"},
      {"https://user:s3cret@relay.example:8443/api?x=1", "https://relay.example:8443/api?x=1"},
      {"wss://token@relay.example/ws", "wss://relay.example/ws"},
      {"https://:pw@relay.example", "https://relay.example"},
      {"https://us er:pw@relay.example", "(invalid URL)"},
  };
  for (const auto& [url, shown] : cases)
    EXPECT_EQ(without_userinfo(url), shown) << url;
}

}  // namespace
}  // namespace tarq::net
