/*
 * Builds notify steps from JSON params, runs them and checks both the step output and the line
 * written to the log. The log test points the global logger at a temporary file, runs the step,
 * then reads the file back.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/run_step.hpp"
#include "util/log.hpp"

namespace tarq::workflow::steps {
namespace {
using nlohmann::json;

TEST(NotifyTest, OutputsItsChannelOrNull) {
  RunContext context{"wf", "run1", {}};
  auto plain = test::build_step("notify", {{"message", "done"}});
  // With no channel given the output holds null, while the log line checked below says
  // channel=log: the default shows up in the log only.
  EXPECT_EQ(test::step_output(*plain, context), (json{{"channel", nullptr}, {"message", "done"}}));
  auto labelled = test::build_step("notify", {{"message", "done"}, {"channel", "ops"}});
  EXPECT_EQ(test::step_output(*labelled, context), (json{{"channel", "ops"}, {"message", "done"}}));
}

TEST(NotifyTest, LogsTheEventWithChannelLogByDefault) {
  std::FILE* captured = std::tmpfile();
  ASSERT_NE(captured, nullptr);
  log::install({log::LevelFilter(), false, captured});
  RunContext context{"wf", "run1", {}};
  auto step = test::build_step("notify", {{"message", "all copied"}});
  test::step_output(*step, context);
  // The logger must leave the file before fclose, or later log calls would write to a closed
  // stream.
  log::install({log::LevelFilter(), false, stdout});

  std::string text(4096, '\0');
  std::rewind(captured);
  // fread returns the bytes read, so the resize cuts off the unused NULs.
  text.resize(std::fread(text.data(), 1, text.size(), captured));
  std::fclose(captured);
  EXPECT_NE(text.find("INFO tarq_agent::workflow::steps: workflow notify workflow=wf run=run1 "
                      "channel=log message=\"all copied\""),
            std::string::npos)
      << text;
}

TEST(NotifyTest, NeedsAMessage) {
  EXPECT_EQ(test::build_failure("notify", json::object()),
            "parse notify params: missing field `message`");
  EXPECT_EQ(test::build_failure("notify", nullptr),
            "parse notify params: invalid type: null, expected struct NotifyParams");
}

}  // namespace
}  // namespace tarq::workflow::steps
