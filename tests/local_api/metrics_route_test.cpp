/*
 * Scrapes `/metrics` from a running local API and checks both the text format and the numbers. The
 * fixture wires a recording runtime with two workflows into the API; a test scrapes, starts runs
 * over HTTP, scrapes again and compares the two results. A separate test covers the route when
 * metrics are switched off.
 */
#include <gtest/gtest.h>

#include "local_api/local_api_fixture.hpp"
#include "support/exposition_check.hpp"
#include "support/host_platform.hpp"
#include "support/recording_runtime.hpp"

namespace tarq::local_api {
namespace {

settings::Config with_metrics(bool enabled) {
  settings::Config config;
  config.monitor.prometheus_enabled = enabled;
  return config;
}

class LocalApiMetrics : public ::testing::Test {
 protected:
  test::Exposition scrape() {
    const auto response = api_.send("GET", "/metrics");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.headers.at("content-type"), "text/plain; version=0.0.4; charset=utf-8");
    auto parsed = test::parse_exposition(response.body);
    // The message is evaluated only when the check fails, so `front()` is never called on an empty
    // list.
    EXPECT_TRUE(parsed.faults.empty()) << parsed.faults.front() << "\n" << response.body;
    return parsed;
  }

  // Order matters: the runtime is built from `dir_` and `recorder_`, and `api_` from the runtime.
  // Destruction runs in reverse, so the API stops first.
  test::TempDir dir_;
  std::shared_ptr<test::RunRecorder> recorder_ = std::make_shared<test::RunRecorder>();
  std::shared_ptr<workflow::runtime::WorkflowRuntime> runtime_ =
      test::recording_runtime(dir_.path(), recorder_,
                              {test::recording_workflow("plain"),
                               test::recording_workflow("hook", {workflow::WebhookInTrigger{}})});
  RunningLocalApi api_{{with_metrics(true), dir_ / "agent.toml", "agent-1", runtime_}};
};

// A missing sample fails the test but yields 0, so the remaining checks still run.
double value_of(const test::Exposition& exposition, const std::string& name,
                const std::map<std::string, std::string>& labels = {}) {
  const auto* sample = exposition.find(name, labels);
  EXPECT_NE(sample, nullptr) << name;
  return sample ? sample->value : 0;
}

TEST_F(LocalApiMetrics, RunsAndFiringsMoveTheirCounters) {
  const auto before = scrape();
  ASSERT_EQ(api_.send("POST", "/workflows/plain/run").status, 200);
  ASSERT_EQ(api_.send("POST", "/trigger/hook").status, 200);
  const auto after = scrape();

  // Differences, because earlier tests in the same process may already have moved the counters.
  auto moved = [&](const std::string& name, const std::map<std::string, std::string>& labels) {
    return value_of(after, name, labels) - value_of(before, name, labels);
  };
  EXPECT_EQ(moved("tarq_agent_workflow_runs_total", {{"status", "completed"}}), 2);
  EXPECT_EQ(moved("tarq_agent_step_attempts_total", {{"outcome", "succeeded"}}), 2);
  // Both requests start a run, but only the one through `/trigger/` is a firing: two runs, one
  // firing.
  EXPECT_EQ(moved("tarq_agent_trigger_firings_total", {{"kind", "webhook_in"}}), 1);
  // The two runs are in the store, which has pages on the disk.
  EXPECT_GT(value_of(after, "tarq_agent_run_store_size_bytes"), 0);
  if (!test::under_wine()) {  // Wine does not count a process's handles
    EXPECT_GT(value_of(after, "process_open_fds"), 0);
  }
  EXPECT_EQ(value_of(after, "tarq_agent_build_info", {{"version", "0.1.0"}}), 1);
}

TEST_F(LocalApiMetrics, OnlyReadMethodsAreAllowed) {
  EXPECT_EQ(api_.send("POST", "/metrics").status, 405);
  const auto head = api_.send("HEAD", "/metrics");
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
}

TEST(LocalApiMetricsDisabled, AnswersLikeAnUnknownPath) {
  test::TempDir dir;
  RunningLocalApi api({with_metrics(false), dir / "agent.toml", "agent-1", nullptr});
  EXPECT_EQ(api.send("GET", "/metrics").status, 404);
  // A 404 where the enabled route answers 405, so the reply does not reveal that the path exists.
  EXPECT_EQ(api.send("POST", "/metrics").status, 404);
}

}  // namespace
}  // namespace tarq::local_api
