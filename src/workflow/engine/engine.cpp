/*
 * Runs one workflow as a coroutine and records its progress in the run store. Engine::run creates
 * a Run for the call, whose execute deals with a pause, then the signature check, then the steps
 * in order. run_step reduces a step's build, attempts and waits to one StepEnd, which execute
 * stores as an outcome and uses to go on or end the run. Steps share the Run's context, where a
 * successful step's output becomes the variable `last`. finish stores and flushes the closing
 * state before the response is returned.
 */
#include "workflow/engine/engine.hpp"

#include <array>
#include <boost/asio/this_coro.hpp>
#include <variant>

#include "base/error.hpp"
#include "metrics/agent_metrics.hpp"
#include "util/blocking.hpp"
#include "util/hex.hpp"
#include "util/log.hpp"
#include "workflow/engine/backoff.hpp"

namespace tarq::workflow::engine {
namespace {

constexpr log::Logger kLog("tarq_agent::workflow::engine");

void count_run(RunStatus status) {
  auto& metrics = metrics::agent_metrics();
  switch (status) {
    case RunStatus::completed:
      return metrics.count_run(metrics::RunStatus::kCompleted);
    case RunStatus::failed:
      return metrics.count_run(metrics::RunStatus::kFailed);
    case RunStatus::escalated:
      return metrics.count_run(metrics::RunStatus::kEscalated);
    case RunStatus::halted:
      return metrics.count_run(metrics::RunStatus::kHalted);
  }
}

using store::RunState;
using store::StepOutcome;

// Sixteen random bytes become 32 hex digits.
std::string new_run_id(const RunSources& sources) {
  std::array<std::uint8_t, 16> bytes{};
  sources.random_bytes(bytes);
  return util::hex_encode(bytes);
}

// A uniform draw from [0, 1) with the 24 bits a float holds.
float uniform_draw(const RunSources& sources) {
  std::array<std::uint8_t, 3> bytes{};
  sources.random_bytes(bytes);
  const std::uint32_t bits =
      (std::uint32_t{bytes[0]} << 16) | (std::uint32_t{bytes[1]} << 8) | std::uint32_t{bytes[2]};
  // Divides by 2^24, which a float holds exactly: a first byte of 128 and two zeros give 0.5, and
  // the largest value, 16777215, stays just below 1.
  return static_cast<float>(bits) / 16777216.0f;
}

// Store calls block on the disk, so they go to the blocking pool.
template <class Work>
boost::asio::awaitable<void> on_store(Work work) {
  co_await util::run_blocking(std::move(work));
}

// `attempt` is the one that succeeded, counted from 1.
struct Succeeded {
  unsigned attempt;
  nlohmann::json output;
};
struct Halted {
  std::string reason;
};
// `attempts` is 0 when the step could not be built; otherwise it equals the retry limit.
struct Failed {
  unsigned attempts;
  std::string error;
};
using StepEnd = std::variant<Succeeded, Halted, Failed>;

// Copies the output or message instead of moving it, because execute still needs `end` afterwards
// for `last`, the logs and the closing state.
StepOutcome outcome_of(const StepEnd& end, std::uint64_t finished_at_ms) {
  if (const auto* success = std::get_if<Succeeded>(&end)) {
    return {StepOutcome::Success{static_cast<std::uint8_t>(success->attempt), success->output},
            finished_at_ms};
  }
  if (const auto* halted = std::get_if<Halted>(&end))
    return {StepOutcome::Halted{halted->reason}, finished_at_ms};
  const auto& failed = std::get<Failed>(end);
  return {StepOutcome::Failed{static_cast<std::uint8_t>(failed.attempts), failed.error},
          finished_at_ms};
}

// The state of a single run. Registry, store and sources are held by reference, so the Engine they
// come from must outlive it.
class Run {
 public:
  Run(const steps::StepRegistry& registry, store::RunStore& store, const RunSources& sources,
      WorkflowConfig workflow, std::map<std::string, nlohmann::json> vars)
      : registry_(registry),
        store_(store),
        sources_(sources),
        workflow_(std::move(workflow)),
        context_{workflow_.id, {}, std::move(vars)} {}

  boost::asio::awaitable<RunResponse> execute(const SignatureCheck& check_signature,
                                              const PausedCheck& is_paused);

 private:
  boost::asio::awaitable<RunResponse> answer_paused();
  void log_attempt_failure(const StepConfig& step, unsigned attempt, unsigned limit,
                           const std::string& error) const;
  void log_halt(const StepConfig& step, const std::string& reason) const;
  void log_final_failure(const StepConfig& step, const std::string& error) const;
  boost::asio::awaitable<StepEnd> run_step(const StepConfig& step);
  // Stamps the state with the start time, so started_at_ms_ must be set before this is called.
  RunState state(decltype(RunState::detail) detail) const {
    return {workflow_.id, started_at_ms_, std::move(detail)};
  }
  boost::asio::awaitable<void> put(RunState run_state, bool flush);
  boost::asio::awaitable<RunResponse> finish(RunState run_state, RunStatus status,
                                             std::optional<std::uint32_t> failed_step);

  const steps::StepRegistry& registry_;
  store::RunStore& store_;
  const RunSources& sources_;
  // Must stay declared before context_, whose initializer reads workflow_.id.
  WorkflowConfig workflow_;
  steps::RunContext context_;
  std::uint64_t started_at_ms_ = 0;
  // Counts successes only: three steps of which one fails under kContinue leave it at 2.
  std::uint32_t completed_ = 0;
};

// A store failure propagates from here and ends the run with an exception instead of a response.
boost::asio::awaitable<void> Run::put(RunState run_state, bool flush) {
  auto work = [this, run_state = std::move(run_state), flush] {
    store_.put_run_state(context_.run_id, run_state);
    if (flush)
      store_.flush();
  };
  co_await on_store(std::move(work));
}

boost::asio::awaitable<RunResponse> Run::finish(RunState run_state, RunStatus status,
                                                std::optional<std::uint32_t> failed_step) {
  // The closing state is written first: if the store throws, the run is neither counted nor
  // answered.
  co_await put(std::move(run_state), true);
  count_run(status);
  co_return RunResponse{context_.run_id, status, completed_, failed_step};
}

void Run::log_attempt_failure(const StepConfig& step, unsigned attempt, unsigned limit,
                              const std::string& error) const {
  kLog.warn("step attempt failed", {{"workflow", workflow_.id},
                                    {"run", context_.run_id},
                                    {"step", step.id},
                                    {"kind", step.type},
                                    {"attempt", attempt},
                                    {"max", limit},
                                    {"error", error}});
}

void Run::log_halt(const StepConfig& step, const std::string& reason) const {
  kLog.info("workflow halted by step", {{"workflow", workflow_.id},
                                        {"run", context_.run_id},
                                        {"step", step.id},
                                        {"reason", reason}});
}

// The event of a step's final failure depends on its policy; abort has none.
void Run::log_final_failure(const StepConfig& step, const std::string& error) const {
  const log::Fields fields = {
      {"workflow", workflow_.id}, {"run", context_.run_id}, {"step", step.id}, {"error", error}};
  switch (step.policy.on_failure) {
    case FailureAction::kContinue:
      kLog.warn("step failed, continuing per policy", fields);
      break;
    case FailureAction::kAbort:
      break;
    case FailureAction::kEscalate:
      kLog.error("escalation: workflow aborted and alert recorded", fields);
      break;
  }
}

// Gives a paused workflow a run id and a halted record without checking its signature or running a
// step. It bypasses put and finish, since those let store errors through.
boost::asio::awaitable<RunResponse> Run::answer_paused() {
  context_.run_id = new_run_id(sources_);
  started_at_ms_ = sources_.now_ms();
  // The caller gets its answer whatever the store says.
  auto record = [this] {
    try {
      store_.put_run_state(context_.run_id,
                           state(RunState::Halted{started_at_ms_, "workflow is paused"}));
    } catch (const std::exception&) {
    }
    // A separate try, so that a failed put does not skip the flush.
    try {
      store_.flush();
    } catch (const std::exception&) {
    }
  };
  co_await on_store(std::move(record));
  count_run(RunStatus::halted);
  co_return RunResponse{context_.run_id, RunStatus::halted, 0, std::nullopt};
}

// Builds the step once and runs that same object for each attempt. A halt ends the step at once,
// while an exception leads to a retry until the limit is reached.
boost::asio::awaitable<StepEnd> Run::run_step(const StepConfig& step) {
  std::unique_ptr<steps::Step> built;
  std::exception_ptr build_failure;
  try {
    built = registry_.build(step.type, step.params);
  } catch (...) {
    build_failure = std::current_exception();
  }
  // No attempt is logged or counted in the attempt metrics and no retry follows, but execute still
  // applies the step's on_failure policy.
  if (build_failure)
    co_return Failed{0, "build step `" + step.type + "`: " + error_text(build_failure)};
  // A configured 0 still gives one attempt.
  const unsigned limit = std::max(1u, unsigned{step.policy.max_attempts});
  std::string last_error;
  for (unsigned attempt = 1;; ++attempt) {
    // Carries the exception out of the handler, because the code after it awaits and co_await is
    // not allowed inside a catch block.
    std::exception_ptr failure;
    try {
      auto result = co_await built->run(context_);
      if (auto* halt = std::get_if<steps::Halt>(&result)) {
        metrics::agent_metrics().count_step_attempt(metrics::StepAttempt::kHalted);
        co_return Halted{std::move(halt->reason)};
      }
      metrics::agent_metrics().count_step_attempt(metrics::StepAttempt::kSucceeded);
      co_return Succeeded{attempt, std::move(std::get<nlohmann::json>(result))};
    } catch (...) {
      failure = std::current_exception();
    }
    // A run cancelled at shutdown is abandoned, not failed: no attempt is logged.
    const auto state = co_await boost::asio::this_coro::cancellation_state;
    // The rethrown exception leaves execute without reaching finish, so the last state this run
    // put stays InProgress.
    if (state.cancelled() != boost::asio::cancellation_type::none)
      std::rethrow_exception(failure);
    last_error = error_text(failure);
    metrics::agent_metrics().count_step_attempt(metrics::StepAttempt::kFailed);
    log_attempt_failure(step, attempt, limit, last_error);
    if (attempt >= limit)
      break;
    // With a limit of 3 this waits after attempts 1 and 2 but not after 3. An exponential backoff
    // with initial_ms 100, max_ms 1000 and no jitter gives 100 ms, then 200 ms.
    const auto delay = backoff_delay_ms(step.policy.backoff, attempt, uniform_draw(sources_));
    if (delay > 0)
      co_await sources_.sleep_ms(delay);
  }
  // The loop breaks only when attempt reaches limit, so limit is also the number of attempts made.
  co_return Failed{limit, last_error.empty() ? "step failed" : last_error};
}

boost::asio::awaitable<RunResponse> Run::execute(const SignatureCheck& check_signature,
                                                 const PausedCheck& is_paused) {
  if (is_paused(workflow_.id))
    co_return co_await answer_paused();
  // A refusal is thrown before a run id exists, so no run state is stored and no run is counted
  // for it.
  co_await check_signature(workflow_);

  context_.run_id = new_run_id(sources_);
  started_at_ms_ = sources_.now_ms();
  auto started = state(RunState::Started{});
  // Progress states are put without a flush; finish flushes once at the end.
  co_await put(std::move(started), false);

  for (const auto& step : workflow_.steps) {
    auto in_progress = state(RunState::InProgress{step.id});
    co_await put(std::move(in_progress), false);
    StepEnd end = co_await run_step(step);
    // Taken once, after the retries and their waits, so the step outcome and a closing state
    // caused by it carry the same time.
    const auto finished_at = sources_.now_ms();

    auto outcome = outcome_of(end, finished_at);
    auto record = [this, id = step.id, outcome = std::move(outcome)] {
      store_.put_step_outcome(context_.run_id, id, outcome);
    };
    co_await on_store(std::move(record));

    if (auto* success = std::get_if<Succeeded>(&end)) {
      // Replaces an earlier `last`, including one passed in by the caller. A step that fails under
      // kContinue leaves it alone, so the next step sees the latest success.
      context_.vars.insert_or_assign("last", std::move(success->output));
      ++completed_;
      continue;
    }
    if (const auto* halted = std::get_if<Halted>(&end)) {
      log_halt(step, halted->reason);
      auto halted_state = state(RunState::Halted{finished_at, halted->reason});
      co_return co_await finish(std::move(halted_state), RunStatus::halted, std::nullopt);
    }
    const auto& failed = std::get<Failed>(end);
    log_final_failure(step, failed.error);
    // The run can still end as completed, with no failed_step; only the stored outcome, the log
    // and the lower completed count show the failure.
    if (step.policy.on_failure == FailureAction::kContinue)
      continue;
    const auto status = step.policy.on_failure == FailureAction::kEscalate ? RunStatus::escalated
                                                                           : RunStatus::failed;
    auto failed_state = state(RunState::Failed{finished_at, failed.error});
    co_return co_await finish(std::move(failed_state), status, step.id);
  }
  // A workflow without steps also arrives here and completes with a count of 0.
  auto completed_state = state(RunState::Completed{sources_.now_ms()});
  co_return co_await finish(std::move(completed_state), RunStatus::completed, std::nullopt);
}

}  // namespace

Engine::Engine(steps::StepRegistry registry, std::shared_ptr<store::RunStore> store,
               RunSources sources, SignatureCheck check_signature, PausedCheck is_paused)
    : registry_(std::move(registry)),
      store_(std::move(store)),
      sources_(std::move(sources)),
      check_signature_(std::move(check_signature)),
      is_paused_(std::move(is_paused)) {}

boost::asio::awaitable<RunResponse> Engine::run(WorkflowConfig workflow,
                                                std::map<std::string, nlohmann::json> vars) const {
  // Lives in this coroutine's frame, so it stays in place across suspensions. The members passed
  // to it are reached through `this`, so the Engine must outlive the returned task.
  Run one_run(registry_, *store_, sources_, std::move(workflow), std::move(vars));
  co_return co_await one_run.execute(check_signature_, is_paused_);
}

}  // namespace tarq::workflow::engine
