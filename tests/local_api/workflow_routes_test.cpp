#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "local_api/local_api_fixture.hpp"
#include "support/recording_runtime.hpp"
#include "support/run_async.hpp"
#include "workflow/store/run_store.hpp"

namespace tarq::local_api {
namespace {

using workflow::WebhookInTrigger;

workflow::WorkflowConfig unsigned_copy_workflow() {
  auto config = test::recording_workflow("copier");
  config.steps[0].type = "local_copy";
  return config;
}

class LocalApiWorkflows : public ::testing::Test {
 protected:
  LocalApiWorkflows()
      : runtime_(
            test::recording_runtime(dir_.path(), recorder_,
                                    {test::recording_workflow("hook", {WebhookInTrigger{}}),
                                     test::recording_workflow("plain"), unsigned_copy_workflow()})),
        api_({settings::Config{}, dir_ / "agent.toml", "agent-1", runtime_}) {}

  test::TempDir dir_;
  std::shared_ptr<test::RunRecorder> recorder_ = std::make_shared<test::RunRecorder>();
  std::shared_ptr<workflow::runtime::WorkflowRuntime> runtime_;
  RunningLocalApi api_;
};

TEST_F(LocalApiWorkflows, ListsTheCatalogue) {
  const auto response = api_.send("GET", "/workflows");
  EXPECT_EQ(response.status, 200);
  const auto rows = nlohmann::json::parse(response.body);
  ASSERT_EQ(rows.size(), 3u);
  std::set<std::string> ids;
  for (const auto& row : rows)
    ids.insert(row.at("id").get<std::string>());
  EXPECT_EQ(ids, (std::set<std::string>{"copier", "hook", "plain"}));
  // Members in their declared order.
  EXPECT_TRUE(response.body.find(R"({"id":"plain","name":"plain","description":"",)"
                                 R"("step_count":1,"requires_signature":false,"signed":false})") !=
              std::string::npos)
      << response.body;
}

TEST_F(LocalApiWorkflows, RunsByIdAndMapsTheErrors) {
  const auto run = api_.send("POST", "/workflows/plain/run");
  EXPECT_EQ(run.status, 200);
  const auto body = nlohmann::json::parse(run.body);
  EXPECT_EQ(body.at("status"), "completed");
  EXPECT_EQ(body.at("completed_steps"), 1);
  EXPECT_TRUE(body.at("failed_step").is_null());
  EXPECT_EQ(body.at("run_id").get<std::string>().size(), 32u);

  const auto unknown = api_.send("POST", "/workflows/nope/run");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "unknown workflow `nope`");

  const auto unsigned_run = api_.send("POST", "/workflows/copier/run");
  EXPECT_EQ(unsigned_run.status, 403);
  EXPECT_EQ(unsigned_run.body, "workflow `copier` contains exec-capable steps but is unsigned");

  // Percent-encoded ids are decoded; ids that are not UTF-8 are a bad path parameter.
  EXPECT_EQ(api_.send("POST", "/workflows/pl%61in/run").status, 200);
  EXPECT_EQ(api_.send("POST", "/workflows/%FF/run").status, 400);
}

TEST_F(LocalApiWorkflows, WebhookPassesJsonBodiesOnly) {
  const auto json =
      api_.send("POST", "/trigger/hook", "Content-Type: application/json\r\n", R"({"order":7})");
  EXPECT_EQ(json.status, 200);
  EXPECT_EQ(nlohmann::json::parse(json.body).at("status"), "completed");
  EXPECT_EQ(api_.send("POST", "/trigger/hook", "Content-Type: text/plain\r\n", "{}").status, 200);
  EXPECT_EQ(api_.send("POST", "/trigger/hook", "Content-Type: application/json\r\n", "{").status,
            200);
  EXPECT_EQ(api_.send("POST", "/trigger/hook").status, 200);
  const auto runs = recorder_->runs();
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0].vars.at("trigger.payload"), (nlohmann::json{{"order", 7}}));
  for (std::size_t i = 1; i < runs.size(); ++i)
    EXPECT_TRUE(runs[i].vars.empty()) << i;

  for (const char* id : {"plain", "nope"}) {
    const auto refused = api_.send("POST", std::string("/trigger/") + id);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body,
              std::string("workflow `") + id + "` does not declare a webhook_in trigger");
  }
}

TEST_F(LocalApiWorkflows, WebhookRefusesAPayloadNestedTooDeeplyAndStaysUp) {
  const std::string json_header = "Content-Type: application/json\r\n";
  for (const std::size_t depth : {129, 100000}) {
    const auto refused = api_.send("POST", "/trigger/hook", json_header,
                                   std::string(depth, '[') + std::string(depth, ']'));
    EXPECT_EQ(refused.status, 400) << depth;
    EXPECT_EQ(refused.body,
              "Failed to parse the request body as JSON: recursion limit exceeded at line 1 "
              "column 129")
        << depth;
  }
  EXPECT_EQ(recorder_->size(), 0u);

  const std::string deepest = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(api_.send("POST", "/trigger/hook", json_header, deepest).status, 200);
  ASSERT_EQ(recorder_->size(), 1u);
  EXPECT_EQ(recorder_->runs()[0].vars.at("trigger.payload").dump(), deepest);
  EXPECT_EQ(api_.send("GET", "/health").status, 200);
}

TEST_F(LocalApiWorkflows, ListsRecentRunsWithTheLimitClamped) {
  for (int i = 0; i < 55; ++i)
    test::run_async(runtime_->run_workflow_by_id("plain", {}));
  auto count = [&](const std::string& target) {
    const auto response = api_.send("GET", target);
    EXPECT_EQ(response.status, 200) << target;
    return nlohmann::json::parse(response.body).size();
  };
  EXPECT_EQ(count("/runs?limit=0"), 1u);
  EXPECT_EQ(count("/runs?limit=3"), 3u);
  EXPECT_EQ(count("/runs"), 50u);
  EXPECT_EQ(count("/runs?limit=100000&other=x"), 55u);
  const auto newest = nlohmann::json::parse(api_.send("GET", "/runs?limit=1").body)[0];
  EXPECT_EQ(newest.at("workflow_id"), "plain");
  EXPECT_EQ(newest.at("status"), "completed");
  EXPECT_EQ(api_.send("HEAD", "/runs").status, 200);
}

// Runs refused because the run store cannot write show in the health report too.
TEST(LocalApiHealth, ReportsARunStoreThatCannotWrite) {
  test::TempDir dir;
  const auto store_path = dir / "runs.sqlite3";
  workflow::store::open_run_store(store_path)
      ->put_run_state(std::string(32, 'b'), {"w", 1, workflow::store::RunState::Started{}});
  std::string bytes = test::read_text(store_path);
  std::fill(bytes.begin() + 4096, bytes.begin() + 8192, '\x5a');  // the records' root page
  test::write_text(store_path, bytes);
  auto runtime = test::recording_runtime(dir.path(), std::make_shared<test::RunRecorder>(),
                                         {test::recording_workflow("plain")});
  RunningLocalApi api({settings::Config{}, dir / "agent.toml", "agent-1", runtime});

  EXPECT_EQ(api.send("GET", "/health").body,
            R"({"ok":true,"version":"0.1.0","agent_id":"agent-1"})");
  EXPECT_EQ(api.send("POST", "/workflows/plain/run").status, 500);
  const auto health = api.send("GET", "/health");
  EXPECT_EQ(health.status, 200);
  const auto body = nlohmann::json::parse(health.body);
  EXPECT_EQ(body.at("ok"), false);
  EXPECT_EQ(body.at("agent_id"), "agent-1");
  EXPECT_TRUE(body.at("reason").get<std::string>().starts_with("run store: write run:"))
      << health.body;
}

}  // namespace
}  // namespace tarq::local_api
