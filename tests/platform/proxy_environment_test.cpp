#include "platform/proxy_environment.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "support/environment.hpp"
#include "support/host_platform.hpp"

namespace tarq::platform {
namespace {

// Sets the proxy variables for one test and puts the previous values back afterwards.
class ProxyVariables {
 public:
  explicit ProxyVariables(const std::map<std::string, std::string>& values) {
    // All cleared first: where names ignore case, clearing one would clear the other too.
    for (const char* name : kNames)
      set_.push_back(std::make_unique<test::ScopedVariable>(name, std::nullopt));
    for (const auto& [name, value] : values)
      set_.push_back(std::make_unique<test::ScopedVariable>(name, value));
  }

 private:
  static constexpr const char* kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  std::vector<std::unique_ptr<test::ScopedVariable>> set_;
};

TEST(ProxyEnvironmentTest, TakesTheProxyVariablesAndSkipsEmptyOnes) {
  ProxyVariables set(
      {{"HTTPS_PROXY", "http://proxy:3128"}, {"no_proxy", "relay.example"}, {"http_proxy", ""}});
  std::map<std::string, std::string> expected = {{"HTTPS_PROXY", "http://proxy:3128"},
                                                 {"no_proxy", "relay.example"}};
  // Windows' variable names ignore case: each is seen under both of its names.
  if (test::on_windows()) {
    expected.emplace("https_proxy", "http://proxy:3128");
    expected.emplace("NO_PROXY", "relay.example");
  }
  EXPECT_EQ(proxy_environment(), expected);
}

}  // namespace
}  // namespace tarq::platform
