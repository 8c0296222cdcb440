/*
 * Drives the workflow engine from a run request to its stored records, with scripted steps in
 * place of real ones. The fixture feeds the runtime a counting clock, counting random bytes and a
 * sleep that merely records its argument, so run ids, timestamps and waits can be compared
 * exactly. Tests build a workflow, run it, then compare the response with the rows read straight
 * from the SQLite file. They cover completion, pausing, the signature gate, build failures,
 * retries, halts, escalation and a broken store. A final table checks the delay arithmetic on its
 * own.
 */
#include "workflow/engine/engine.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "base/error.hpp"
#include "support/run_async.hpp"
#include "support/sqlite_file.hpp"
#include "support/temp_dir.hpp"
#include "util/log.hpp"
#include "workflow/engine/backoff.hpp"
#include "workflow/runtime/workflow_runtime.hpp"

namespace tarq::workflow::engine {
namespace {

using nlohmann::json;

// A step that plays its params' "script" one entry per attempt: "ok" outputs the attempt
// number and the "last" variable it saw, "halt" halts, anything else fails with that text.
class ScriptedStep : public steps::Step {
 public:
  explicit ScriptedStep(json script) : script_(std::move(script)) {}
  boost::asio::awaitable<steps::StepResult> run(steps::RunContext& context) override {
    // Past the end of the script the last entry repeats, so {"boom"} fails on each attempt. The
    // script must hold at least one entry, since back() on an empty array is undefined.
    const std::string action = attempt_ < script_.size() ? script_[attempt_] : script_.back();
    // Counted before the action is carried out, so the first attempt reports 1. The count lives in
    // the step object, and scripts advance only because the engine reuses that object for the
    // retries of a step.
    ++attempt_;
    if (action == "ok")
      co_return output(context);
    if (action == "halt")
      co_return steps::Halt{"halted at " + std::to_string(attempt_)};
    fail(action);
  }

 private:
  json output(const steps::RunContext& context) const {
    const auto last = context.vars.find("last");
    return {{"attempt", attempt_},
            {"saw_last", last == context.vars.end() ? json() : last->second}};
  }
  [[noreturn]] static void fail(const std::string& action) {
    // Two chain entries let the tests see how the engine joins them: the stored text reads "outer
    // boom: inner cause".
    throw Error(std::vector<std::string>{"outer " + action, "inner cause"});
  }

  json script_;
  std::size_t attempt_ = 0;
};

// Registers one scripted builder under three kinds. The names matter to the signature gate, which
// treats local_copy as exec-capable and lets the other two through unsigned.
steps::StepRegistry test_registry() {
  steps::StepRegistry registry;
  auto scripted = [](const json& params) -> std::unique_ptr<steps::Step> {
    // Throwing from the builder plays a failure that happens before the step exists, and so before
    // its first attempt.
    if (!params.is_object() || !params.contains("script"))
      throw Error(std::vector<std::string>{"parse scripted params", "missing field `script`"});
    return std::make_unique<ScriptedStep>(params["script"]);
  };
  for (const char* kind : {"scripted", "notify", "local_copy"})
    registry.register_kind(kind, scripted);
  return registry;
}

// A coroutine that finishes at once, handed out as the sleep so that backoff takes no real time.
boost::asio::awaitable<void> no_wait() {
  co_return;
}

// The zero delay overrides the default backoff, so a test that cares about waiting must set its
// own. The rest of the policy keeps its defaults, including the attempt limit that some scripts
// below rely on.
StepConfig step(std::uint32_t id, json script, std::string type = "scripted") {
  StepConfig config;
  config.id = id;
  config.type = std::move(type);
  config.params = {{"script", std::move(script)}};
  config.policy.backoff = FixedBackoff{0};
  return config;
}

WorkflowConfig workflow(std::vector<StepConfig> steps) {
  WorkflowConfig config;
  config.id = "wf";
  config.name = "Workflow";
  config.steps = std::move(steps);
  return config;
}

// Gives each test a fresh store and a runtime whose time, randomness and sleep come from the
// members below. The sources capture the fixture by pointer, so the runtime must not be used after
// the fixture is gone.
class EngineTest : public ::testing::Test {
 protected:
  EngineTest() {
    RunSources sources;
    // Incremented before it is returned: the first reading is 1001, and each later one is higher
    // by one. The expected timestamps therefore also count how often the engine reads the clock.
    sources.now_ms = [this] { return ++clock_; };
    // The first run id takes sixteen bytes, a0 to af. The counter carries on between runs, which
    // gives later runs in the same test a different id.
    sources.random_bytes = [this](std::span<std::uint8_t> out) {
      for (auto& byte : out)
        byte = random_byte_++;
    };
    sources.sleep_ms = [this](std::uint64_t ms) {
      sleeps_.push_back(ms);
      return no_wait();
    };
    runtime_ = std::make_shared<runtime::WorkflowRuntime>(
        test_registry(), store::open_run_store(dir_ / "runs.sqlite3"), nullptr, nullptr, sources);
  }

  // Calls the engine directly with a configuration, so the workflow need not be in any catalogue.
  RunResponse run(WorkflowConfig config, std::map<std::string, json> vars = {}) {
    return test::run_async(runtime_->engine().run(std::move(config), std::move(vars)));
  }

  // Reads the rows through a separate connection and not through the runtime, so the tests see the
  // stored key and JSON text as they are.
  std::map<std::string, std::string> stored() {
    test::SqliteFile file(dir_ / "runs.sqlite3");
    std::map<std::string, std::string> rows;
    for (auto& [key, value] : file.kv_rows())
      rows.emplace(key, value);
    return rows;
  }

  test::TempDir dir_;
  std::uint64_t clock_ = 1000;
  std::uint8_t random_byte_ = 0xa0;
  std::vector<std::uint64_t> sleeps_;
  // Declared last and therefore destroyed first, while the temporary folder, the counters and the
  // sleep list it uses still exist.
  std::shared_ptr<runtime::WorkflowRuntime> runtime_;
};

TEST_F(EngineTest, CompletesAndKeepsTheLastOutput) {
  const auto response = run(workflow({step(3, {"ok"}), step(4, {"ok"})}));
  EXPECT_EQ(to_json(response), R"({"run_id":"a0a1a2a3a4a5a6a7a8a9aaabacadaeaf","status":)"
                               R"("completed","completed_steps":2,"failed_step":null})");
  const auto rows = stored();
  const std::string key = "run:" + response.run_id;
  // One state row and one row per step. Step ids are padded to ten digits in the key, so that text
  // order equals numeric order.
  ASSERT_EQ(rows.size(), 3u);
  // The clock is read four times: 1001 at the start, 1002 and 1003 as the steps finish, and 1004
  // at completion.
  EXPECT_EQ(
      rows.at(key + ":state"),
      R"({"state":"completed","workflow_id":"wf","started_at_ms":1001,"completed_at_ms":1004})");
  EXPECT_EQ(
      rows.at(key + ":step:0000000003"),
      R"({"outcome":"success","attempt":1,"output":{"attempt":1,"saw_last":null},"finished_at_ms":1002})");
  // The second step saw the first one's output as "last".
  EXPECT_EQ(
      rows.at(key + ":step:0000000004"),
      R"({"outcome":"success","attempt":1,"output":{"attempt":1,"saw_last":{"attempt":1,"saw_last":null}},"finished_at_ms":1003})");
}

TEST_F(EngineTest, OneStepLeavesExactlyTwoKeysAndNoStepsCompleteAtOnce) {
  const auto one = run(workflow({step(3, {"ok"})}));
  EXPECT_EQ(stored().size(), 2u);
  EXPECT_TRUE(stored().contains("run:" + one.run_id + ":step:0000000003"));
  const auto none = run(workflow({}));
  EXPECT_EQ(none.status, RunStatus::completed);
  EXPECT_EQ(none.completed_steps, 0u);
  EXPECT_EQ(runtime_->store().list_runs(1).at(0).status, "completed");
}

TEST_F(EngineTest, PausedWorkflowIsAnsweredHaltedBeforeTheGate) {
  EXPECT_TRUE(runtime_->pause("wf"));
  // Unsigned and exec-capable: the gate would refuse it, but the pause answers first.
  const auto response = run(workflow({step(1, {"ok"}, "local_copy")}));
  EXPECT_EQ(response.status, RunStatus::halted);
  // Even a run that does not start gets a full id, sixteen bytes written as 32 hex digits, and one
  // state row. Start and halt share a single clock reading, 1001.
  EXPECT_EQ(response.run_id.size(), 32u);
  EXPECT_EQ(response.completed_steps, 0u);
  EXPECT_FALSE(response.failed_step);
  const auto rows = stored();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(
      rows.begin()->second,
      R"({"state":"halted","workflow_id":"wf","started_at_ms":1001,"halted_at_ms":1001,"reason":"workflow is paused"})");
  EXPECT_TRUE(runtime_->resume("wf"));
  // Uses the plain scripted kind, because an unsigned local_copy step would now reach the gate and
  // be refused.
  EXPECT_EQ(run(workflow({step(1, {"ok"})})).status, RunStatus::completed);
}

TEST_F(EngineTest, UnsignedExecCapableWorkflowIsRefusedBeforeAnyRecord) {
  try {
    // The exec-capable step comes second, yet the first leaves no record either: the gate looks at
    // the whole workflow before anything runs.
    run(workflow({step(1, {"ok"}), step(2, {"ok"}, "local_copy")}));
    FAIL() << "ran";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "workflow `wf` contains exec-capable steps but is unsigned");
  }
  EXPECT_TRUE(stored().empty());
  EXPECT_EQ(run(workflow({step(1, {"ok"}, "notify")})).status, RunStatus::completed);

  // A signature is checked whenever it is present; offline no signer key can be found.
  auto signed_notify = workflow({step(1, {"ok"}, "notify")});
  // 86 letters and two padding signs are well-formed Base64 for 64 bytes, so the failure arises at
  // the key lookup and not while decoding.
  signed_notify.signature = WorkflowSignature{"did:x", std::string(86, 'A') + "=="};
  try {
    run(signed_notify);
    FAIL() << "ran";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("cannot fetch pubkey for `did:x`"), std::string::npos)
        << e.what();
  }
  // Both rows belong to the successful unsigned notify run; neither refusal added any.
  EXPECT_EQ(stored().size(), 2u);
}

TEST_F(EngineTest, BuildFailureIsAnAttemptZeroFailure) {
  // The capital letter makes this an unknown kind, since kinds are matched with their case.
  // Continuing on failure lets the run go on to the next step.
  auto unknown = step(5, {"ok"}, "Scripted");
  unknown.policy.on_failure = FailureAction::kContinue;
  auto bad_params = step(6, {"ok"});
  // Null params are not an object, so the builder itself throws, whereas the step before fails
  // because no builder is found.
  bad_params.params = nullptr;
  bad_params.policy.on_failure = FailureAction::kContinue;
  const auto response = run(workflow({unknown, bad_params, step(7, {"ok"})}));
  EXPECT_EQ(response.status, RunStatus::completed);
  // Of three steps one counts as completed. Steps that failed and were passed over are left out of
  // the count, though the run still ends as completed.
  EXPECT_EQ(response.completed_steps, 1u);
  const auto rows = stored();
  const std::string key = "run:" + response.run_id;
  EXPECT_EQ(
      rows.at(key + ":step:0000000005"),
      R"({"outcome":"failed","attempts":0,"error":"build step `Scripted`: no step builder registered for kind `Scripted`","finished_at_ms":1002})");
  EXPECT_EQ(
      rows.at(key + ":step:0000000006"),
      R"({"outcome":"failed","attempts":0,"error":"build step `scripted`: parse scripted params: missing field `script`","finished_at_ms":1003})");
  // "last" is untouched by failed steps.
  EXPECT_NE(rows.at(key + ":step:0000000007").find(R"("saw_last":null)"), std::string::npos);
  EXPECT_TRUE(sleeps_.empty());
}

TEST_F(EngineTest, ZeroAndOneAttemptsBothMeanOneAttemptWithoutWaiting) {
  for (const std::uint8_t max_attempts : {0, 1}) {
    // A second attempt would succeed with "ok", so the failed status proves that just one was
    // made. The backoff set below is not zero, so a wait would be recorded.
    auto failing = step(1, {"boom", "ok"});
    failing.policy.max_attempts = max_attempts;
    failing.policy.backoff = ExponentialBackoff{1000, 5000, 0.0f};
    const auto response = run(workflow({failing}));
    EXPECT_EQ(response.status, RunStatus::failed);
    EXPECT_EQ(response.failed_step, 1u);
    // The clock still stands at the time stored for the step, which shows that ending a failed run
    // takes no further reading.
    EXPECT_EQ(
        stored().at("run:" + response.run_id + ":step:0000000001"),
        R"({"outcome":"failed","attempts":1,"error":"outer boom: inner cause","finished_at_ms":)" +
            std::to_string(clock_) + "}");
  }
  EXPECT_TRUE(sleeps_.empty());
}

TEST_F(EngineTest, RetriesWithExponentialBackoffUntilTheLimit) {
  auto failing = step(1, {"boom"});
  failing.policy.max_attempts = 6;
  failing.policy.backoff = ExponentialBackoff{1000, 5000, 0.0f};
  const auto response = run(workflow({failing}));
  // Six attempts have five gaps between them. The delay doubles from 1000 to 4000, the next value
  // of 8000 is capped at 5000, and nothing is waited after the last failure.
  EXPECT_EQ(sleeps_, (std::vector<std::uint64_t>{1000, 2000, 4000, 5000, 5000}));
  EXPECT_EQ(response.status, RunStatus::failed);
  const auto state = runtime_->store().list_runs(1).at(0);
  EXPECT_EQ(state.status, "failed");
  EXPECT_EQ(state.reason, "outer boom: inner cause");

  sleeps_.clear();
  auto recovering = step(2, {"boom", "boom", "ok"});
  recovering.policy.backoff = FixedBackoff{0};
  EXPECT_EQ(run(workflow({recovering})).status, RunStatus::completed);
  EXPECT_TRUE(sleeps_.empty());  // a zero delay is not waited
}

TEST_F(EngineTest, HaltOnASecondAttemptEndsTheRunHalted) {
  auto halting = step(2, {"boom", "halt"});
  const auto response = run(workflow({step(1, {"ok"}), halting, step(3, {"ok"})}));
  EXPECT_EQ(response.status, RunStatus::halted);
  // Only step 1 counts, and step 3 leaves no row. A halt is not a failure, so no failed step is
  // reported.
  EXPECT_EQ(response.completed_steps, 1u);
  EXPECT_FALSE(response.failed_step);
  const auto rows = stored();
  const std::string key = "run:" + response.run_id;
  EXPECT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows.at(key + ":step:0000000002"),
            R"({"outcome":"halted","reason":"halted at 2","finished_at_ms":1003})");
  // The step row and the state row carry the same time, 1003. The failed first attempt read no
  // clock and left no row of its own.
  EXPECT_EQ(
      rows.at(key + ":state"),
      R"({"state":"halted","workflow_id":"wf","started_at_ms":1001,"halted_at_ms":1003,"reason":"halted at 2"})");
}

TEST_F(EngineTest, EscalateStoresFailedAndLogsOneError) {
  std::FILE* log_file = std::tmpfile();
  log::install({log::LevelFilter(), false, log_file});
  auto escalating = step(9, {"boom"});
  escalating.policy.max_attempts = 2;
  escalating.policy.on_failure = FailureAction::kEscalate;
  const auto response = run(workflow({step(1, {"ok"}), escalating}));
  // The default logger is put back before the file is read and closed, so nothing later writes to
  // a closed stream.
  log::install({});
  std::rewind(log_file);
  std::string logged(1 << 16, '\0');
  logged.resize(std::fread(logged.data(), 1, logged.size(), log_file));
  std::fclose(log_file);

  // The response says "escalated" while the store, checked next, says "failed". Code that reads
  // only the stored status cannot tell the two apart.
  EXPECT_EQ(to_json(response),
            R"({"run_id":")" + response.run_id +
                R"(","status":"escalated","completed_steps":1,"failed_step":9})");
  EXPECT_EQ(runtime_->store().list_runs(1).at(0).status, "failed");
  const std::string escalation = "escalation: workflow aborted and alert recorded";
  const auto first = logged.find(escalation);
  ASSERT_NE(first, std::string::npos) << logged;
  // Searching again from one character past the first match proves that the alert was logged
  // exactly once.
  EXPECT_EQ(logged.find(escalation, first + 1), std::string::npos);
  EXPECT_NE(logged.find("step attempt failed workflow=wf run=" + response.run_id +
                        " step=9 kind=scripted attempt=2 max=2 error=\"outer boom: inner cause\""),
            std::string::npos)
      << logged;
}

TEST_F(EngineTest, StoreFailureEndsTheRunWithTheStoresError) {
  // Drops the table through a second connection while the runtime has the store open, so its next
  // write fails.
  test::SqliteFile(dir_ / "runs.sqlite3").exec("DROP TABLE kv");
  EXPECT_THROW(run(workflow({step(1, {"ok"})})), Error);
  // On the paused path the store's failure is ignored.
  runtime_->pause("wf");
  EXPECT_EQ(run(workflow({step(1, {"ok"})})).status, RunStatus::halted);
}

// The base delay is initial_ms doubled for each failed attempt after the first and capped at
// max_ms. Jitter then adds a share of that base: 5000 with jitter 1 and draw 0.5 gives 5000 + 2500
// = 7500.
TEST(Backoff, DelayArithmetic) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // The largest float below one, for the top of the draw range. With base 500 and jitter 0.2 it
  // adds just under 100, and dropping the fraction gives 599.
  const float kBelowOne = std::nextafter(1.0f, 0.0f);
  struct Case {
    ExponentialBackoff backoff;
    unsigned failed_attempt;
    float draw;
    std::uint64_t delay;
  };
  // The rows also fix the edges: growth stops at a factor of 1048576, overflow falls back to
  // max_ms, and a negative, infinite or NaN jitter adds nothing, leaving 500.
  const Case cases[] = {
      {{1000, 5000, 0.0f}, 1, 0.5f, 1000},
      {{1000, 5000, 0.0f}, 3, 0.5f, 4000},
      {{1000, 5000, 0.0f}, 4, 0.5f, 5000},
      {{1, kMax, 0.0f}, 21, 0.0f, 1u << 20},
      {{1, kMax, 0.0f}, 200, 0.0f, 1u << 20},  // the exponent stops at 20
      {{kMax / 2 + 1, 7, 0.0f}, 2, 0.0f, 7},   // doubling overflows: max_ms
      {{kMax / 2 + 1, kMax, 0.0f}, 2, 0.0f, kMax},
      {{500, 30000, 0.2f}, 1, 0.0f, 500},
      {{500, 30000, 0.2f}, 1, kBelowOne, 599},
      {{500, 30000, 0.2f}, 2, kBelowOne, 1199},
      {{500, 30000, -1.0f}, 1, 0.5f, 500},
      {{5000, 5000, 1.0f}, 9, 0.5f, 7500},  // jitter may pass max_ms
      {{kMax, kMax, 1.0f}, 1, 0.5f, kMax},  // saturates
      {{500, 30000, std::numeric_limits<float>::infinity()}, 1, 0.5f, 500},
      {{500, 30000, std::numeric_limits<float>::quiet_NaN()}, 1, 0.5f, 500},
  };
  for (const auto& c : cases) {
    Backoff backoff = c.backoff;

    EXPECT_EQ(backoff_delay_ms(backoff, c.failed_attempt, c.draw), c.delay)
        << c.backoff.initial_ms << "/" << c.backoff.max_ms << "/" << c.backoff.jitter
        << " n=" << c.failed_attempt;
  }
  Backoff fixed = FixedBackoff{250};

  // A fixed backoff ignores both the attempt number and the draw.
  EXPECT_EQ(backoff_delay_ms(fixed, 7, 0.9f), 250u);
}

}  // namespace
}  // namespace tarq::workflow::engine
