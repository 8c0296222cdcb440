#include <gtest/gtest.h>

#include "support/run_step.hpp"

namespace tarq::workflow::steps {
namespace {
using nlohmann::json;

TEST(NotifyTest, OutputsItsChannelOrNull) {
  RunContext context{"wf", "run1", {}};
  auto plain = test::build_step("notify", {{"message", "done"}});
  EXPECT_EQ(test::step_output(*plain, context), (json{{"channel", nullptr}, {"message", "done"}}));
  auto labelled = test::build_step("notify", {{"message", "done"}, {"channel", "ops"}});
  EXPECT_EQ(test::step_output(*labelled, context), (json{{"channel", "ops"}, {"message", "done"}}));
}

TEST(NotifyTest, NeedsAMessage) {
  EXPECT_EQ(test::build_failure("notify", json::object()),
            "parse notify params: missing field `message`");
  EXPECT_EQ(test::build_failure("notify", nullptr),
            "parse notify params: invalid type: null, expected struct NotifyParams");
}

}  // namespace
}  // namespace tarq::workflow::steps
