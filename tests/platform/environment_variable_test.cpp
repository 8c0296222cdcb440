#include "platform/environment_variable.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/environment.hpp"

namespace tarq::platform {
namespace {

// Values outside the ANSI code page (a computer named in Chinese, a proxy password with an
// umlaut) come through as UTF-8 on every system.
TEST(EnvironmentVariable, ReadsAnyTextAsUtf8AndTellsUnsetVariablesApart) {
  const char* name = "TARQ_TEST_VARIABLE";
  {
    test::ScopedVariable set(name, "数据 résumé");
    EXPECT_EQ(environment_variable(name), "数据 résumé");
  }
  test::ScopedVariable unset(name, std::nullopt);
  EXPECT_EQ(environment_variable(name), std::nullopt);
}

}  // namespace
}  // namespace tarq::platform
