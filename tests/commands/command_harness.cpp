#include "command_harness.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <thread>

#include "util/blocking.hpp"

namespace tarq::commands {
namespace {

namespace asio = boost::asio;
using nlohmann::json;

constexpr std::uint64_t kNowMs = 1'700'000'000'123;

class HoldStep : public workflow::steps::Step {
 public:
  explicit HoldStep(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}

  asio::awaitable<workflow::steps::StepResult> run(workflow::steps::RunContext& context) override {
    co_await gate_->pass(context.run_id);
    co_return json(true);
  }

 private:
  std::shared_ptr<Gate> gate_;
};

workflow::WorkflowConfig one_step_workflow(std::string id, std::string kind) {
  auto workflow = test::recording_workflow(std::move(id));
  workflow.steps.front().type = std::move(kind);
  return workflow;
}

}  // namespace

asio::awaitable<util::AsyncRwLock::Guard> Gate::close() {
  co_return co_await lock_.lock();
}

asio::awaitable<void> Gate::pass(std::string who) {
  {
    std::lock_guard lock(mutex_);
    entered_.push_back(std::move(who));
    peak_ = std::max(peak_, ++inside_);
  }
  { auto open = co_await lock_.lock_shared(); }
  std::lock_guard lock(mutex_);
  --inside_;
}

std::size_t Gate::inside() const {
  std::lock_guard lock(mutex_);
  return inside_;
}

std::size_t Gate::peak() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

std::vector<std::string> Gate::entered() const {
  std::lock_guard lock(mutex_);
  return entered_;
}

CommandHarness::CommandHarness()
    : relay_server_([this](const test::ReceivedRequest& request) {
        std::lock_guard lock(mutex_);
        for (const auto& [cmd_id, status] : statuses_) {
          if (request.target == "/commands/" + cmd_id + "/result")
            return test::Reply{status, {}, "{}"};
        }
        return test::Reply{200, {}, "{}"};
      }) {
  config_file = dir / "data" / "agent.toml";
  initial.relay_url = "https://relay.test";
  initial.monitor.grafana_webhook = "https://grafana.test/hook";
  settings = settings::share_settings(initial);
  profile_dir = dir / "home";
  std::filesystem::create_directories(profile_dir / "Desktop");
  std::filesystem::create_directories(profile_dir / "Documents");

  workflow::steps::StepRegistry registry;
  registry.register_kind("hold",
                         [gate = gate](const json&) { return std::make_unique<HoldStep>(gate); });
  runtime = test::recording_runtime(
      dir.path(), recorder, {test::recording_workflow("rec"), one_step_workflow("slow", "hold")},
      std::move(registry));

  relay_ = std::make_shared<const api::RelayClient>(relay_server_.url(""), "test-token");
}

void CommandHarness::answer_with(const std::string& cmd_id, unsigned status) {
  std::lock_guard lock(mutex_);
  statuses_[cmd_id] = status;
}

void CommandHarness::add_operation(std::string op, Operation operation) {
  extra_operations_.emplace_back(std::move(op), std::move(operation));
}

std::shared_ptr<const CommandTable> CommandHarness::table() {
  CommandInputs inputs;
  inputs.runtime = runtime;
  inputs.settings = settings;
  inputs.config_file = config_file;
  inputs.replace_watch_folders =
      [this](std::vector<settings::WatchFolder> folders) -> asio::awaitable<std::size_t> {
    std::lock_guard lock(mutex_);
    replacements_.push_back(folders);
    co_return folders.size();
  };
  inputs.profile_dir = profile_dir;
  inputs.agent_id = "agent-1";
  inputs.now_ms = [] { return kNowMs; };
  auto table = std::make_shared<CommandTable>(*build_command_table(std::move(inputs)));
  for (const auto& [op, operation] : extra_operations_)
    table->add(op, operation);
  return table;
}

void CommandHarness::run(const std::vector<ws::WsEvent>& events) {
  util::BroadcastSender<ws::WsEvent> sender(256);
  auto receiver = sender.subscribe();
  for (const auto& event : events)
    sender.send(event);
  sender.close();
  drive(run_command_dispatcher(table(), std::move(receiver), relay_, limits));
}

namespace {

asio::awaitable<void> side_by_side(
    asio::awaitable<void> dispatcher,
    std::function<asio::awaitable<void>(util::BroadcastSender<ws::WsEvent>&)> scenario,
    util::BroadcastSender<ws::WsEvent> sender) {
  using namespace asio::experimental::awaitable_operators;
  co_await (std::move(dispatcher) && scenario(sender));
}

}  // namespace

void CommandHarness::run_with(
    std::function<asio::awaitable<void>(util::BroadcastSender<ws::WsEvent>&)> scenario) {
  util::BroadcastSender<ws::WsEvent> sender(256);
  auto receiver = sender.subscribe();
  auto dispatcher = run_command_dispatcher(table(), std::move(receiver), relay_, limits);
  drive(side_by_side(std::move(dispatcher), std::move(scenario), std::move(sender)));
}

void CommandHarness::drive(asio::awaitable<void> task) {
  std::exception_ptr failure;
  io_.restart();
  asio::co_spawn(io_, std::move(task), [this, &failure](std::exception_ptr error) {
    failure = error;
    io_.stop();
  });
  std::thread helper([this] { io_.run(); });
  io_.run();
  helper.join();
  // Blocking-pool threads may still hold executors of the runtime just after resuming.
  util::shutdown_blocking_pool();
  if (failure)
    std::rethrow_exception(failure);
}

std::vector<json> CommandHarness::posts_of(const std::string& cmd_id) const {
  std::vector<json> bodies;
  for (const auto& request : relay_server_.requests()) {
    if (request.method == "POST" && request.target == "/commands/" + cmd_id + "/result")
      bodies.push_back(json::parse(request.body));
  }
  return bodies;
}

json CommandHarness::result_of(const std::string& cmd_id) const {
  const auto bodies = posts_of(cmd_id);
  if (bodies.size() != 1)
    throw std::runtime_error(std::to_string(bodies.size()) + " results posted for " + cmd_id);
  return bodies.front();
}

std::size_t CommandHarness::result_count() const {
  std::size_t count = 0;
  for (const auto& request : relay_server_.requests())
    count += request.target.starts_with("/commands/") ? 1 : 0;
  return count;
}

std::vector<std::vector<settings::WatchFolder>> CommandHarness::replacements() const {
  std::lock_guard lock(mutex_);
  return replacements_;
}

asio::awaitable<void> wait_until(std::function<bool()> condition) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (int round = 0; round < 6000; ++round) {
    if (condition())
      co_return;
    timer.expires_after(std::chrono::milliseconds(5));
    co_await timer.async_wait(asio::use_awaitable);
  }
  throw std::runtime_error("the awaited condition never held");
}

std::size_t count_of(const std::string& text, std::string_view needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++count;
  return count;
}

}  // namespace tarq::commands
