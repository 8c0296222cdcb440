#include "platform/proxy_environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tarq::platform {
namespace {

// Sets the proxy variables for one test and puts the previous values back afterwards.
class ProxyVariables {
 public:
  explicit ProxyVariables(const std::map<std::string, std::string>& values) {
    for (const char* name : kNames) {
      if (const char* old = std::getenv(name))
        saved_.emplace(name, old);
      unsetenv(name);
    }
    for (const auto& [name, value] : values)
      setenv(name.c_str(), value.c_str(), 1);
  }
  ~ProxyVariables() {
    for (const char* name : kNames)
      unsetenv(name);
    for (const auto& [name, value] : saved_)
      setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  static constexpr const char* kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  std::map<std::string, std::string> saved_;
};

TEST(ProxyEnvironmentTest, TakesTheProxyVariablesAndSkipsEmptyOnes) {
  ProxyVariables set(
      {{"HTTPS_PROXY", "http://proxy:3128"}, {"no_proxy", "relay.example"}, {"http_proxy", ""}});
  const std::map<std::string, std::string> expected = {{"HTTPS_PROXY", "http://proxy:3128"},
                                                       {"no_proxy", "relay.example"}};
  EXPECT_EQ(proxy_environment(), expected);
}

}  // namespace
}  // namespace tarq::platform
