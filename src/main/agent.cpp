#include "main/agent.hpp"

#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <csignal>
#include <memory>
#include <optional>

#include "base/error.hpp"
#include "local_api/local_api.hpp"
#include "platform/data_dir.hpp"
#include "settings/config.hpp"
#include "settings/data_paths.hpp"
#include "settings/version.hpp"
#include "util/blocking.hpp"
#include "util/log.hpp"
#include "util/task_group.hpp"
#include "workflow/boot/catalogue.hpp"

namespace tarq::main {
namespace {

namespace asio = boost::asio;

constexpr log::Logger kLog("tarq_agent::main");

// Installed only once the agent is up: an interrupt during the boot keeps the default
// action and ends the process at once.
asio::awaitable<void> wait_for_interrupt() {
  auto executor = co_await asio::this_coro::executor;
  std::optional<asio::signal_set> signals;
  try {
    signals.emplace(executor, SIGINT, SIGTERM);
  } catch (const std::exception&) {
    throw Error("registering signal handler failed");
  }
  kLog.info("agent running; waiting for the interrupt signal");
  co_await signals->async_wait(asio::use_awaitable);
}

// The running agent: it owns every long-lived task it starts, and its shutdown cancels
// them and waits until they have all ended, runs in flight included.
class Agent {
 public:
  explicit Agent(asio::any_io_executor executor) : services_(std::move(executor), "agent") {}

  // The boot steps after the settings, in their fixed order.
  asio::awaitable<void> boot(const settings::Config& config) {
    // The online steps (identity, relay client, event stream, heartbeat, transfers, watch
    // folders, relay commands) join here once the relay link exists; until then the agent
    // runs offline.
    workflow::boot::CatalogueInputs workflow_inputs;
    workflow_inputs.data_dir = platform::data_dir();
    workflow_inputs.registry = workflow::steps::new_step_registry();
    auto catalogue =
        co_await workflow::boot::start_catalogue(std::move(workflow_inputs), services_);
    triggers_ = std::move(catalogue.triggers);

    // The local API serves its own copy of the settings. A bind failure (port in use) ends
    // only that task, with an ERROR event; the rest of the agent carries on without it.
    local_api::LocalApiContext api{config, settings::config_path(), {}, catalogue.runtime};
    services_.spawn(local_api::run_local_api(std::move(api)), "local api");
  }

  // Stops the triggers first, so that nothing starts a run while the rest stops.
  asio::awaitable<void> shutdown() {
    if (triggers_)
      co_await triggers_->shutdown();
    co_await services_.shutdown();
  }

 private:
  util::TaskGroup services_;
  std::shared_ptr<workflow::triggers::TriggerManager> triggers_;
};

}  // namespace

asio::awaitable<void> run_agent() {
  log::install(log::options_from_env());
  kLog.info("tarq-agent booting", {{"version", settings::kVersion}});

  const settings::Config config =
      co_await util::run_blocking([] { return settings::load_config(); });
  kLog.debug("settings loaded",
             {{"relay_url", config.relay_url}, {"local_port", config.local_port}});

  Agent agent(co_await asio::this_coro::executor);
  std::exception_ptr failure;
  try {
    co_await agent.boot(config);
    co_await wait_for_interrupt();
    kLog.info("shutdown signal received \u2014 stopping triggers");
  } catch (...) {
    failure = std::current_exception();
  }
  co_await agent.shutdown();
  if (failure)
    std::rethrow_exception(failure);
}

}  // namespace tarq::main
