#include "main/agent.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <csignal>
#include <optional>

#include "local_api/local_api.hpp"
#include "main/cli.hpp"
#include "main/config.hpp"
#include "main/data_paths.hpp"
#include "platform/data_dir.hpp"
#include "util/blocking.hpp"
#include "util/error.hpp"
#include "util/log.hpp"
#include "workflow/runtime/catalogue.hpp"

namespace tarq::main {
namespace {

constexpr log::Logger kLog("tarq_agent::main");

// Installed only once the agent is up: an interrupt during the boot keeps the default
// action and ends the process at once.
boost::asio::awaitable<void> wait_for_interrupt() {
  auto executor = co_await boost::asio::this_coro::executor;
  std::optional<boost::asio::signal_set> signals;
  try {
    signals.emplace(executor, SIGINT, SIGTERM);
  } catch (const std::exception&) {
    throw Error("registering signal handler failed");
  }
  kLog.info("agent running; waiting for the interrupt signal");
  co_await signals->async_wait(boost::asio::use_awaitable);
}

}  // namespace

boost::asio::awaitable<void> run_agent() {
  log::install(log::options_from_env());
  kLog.info("tarq-agent booting", {{"version", kVersion}});

  const Config config = co_await util::run_blocking([] { return load_config(); });
  kLog.debug("settings loaded",
             {{"relay_url", config.relay_url}, {"local_port", config.local_port}});

  // The online steps (identity, relay client, event stream, heartbeat, transfers, watch
  // folders, relay commands) join here once the relay link exists; until then the agent
  // runs offline.

  workflow::runtime::CatalogueInputs workflow_inputs;
  workflow_inputs.data_dir = platform::data_dir();
  workflow_inputs.registry = workflow::steps::new_step_registry();
  const auto catalogue = co_await workflow::runtime::start_catalogue(std::move(workflow_inputs));

  // The local API serves its own copy of the settings. A bind failure (port in use) ends
  // only that task, silently; the rest of the agent carries on without it.
  local_api::LocalApiContext api{config, config_path(), {}, catalogue.runtime};
  const auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::co_spawn(executor, local_api::run_local_api(std::move(api)),
                        [](std::exception_ptr) {});

  co_await wait_for_interrupt();

  kLog.info("shutdown signal received \u2014 stopping triggers");
  co_await catalogue.triggers->shutdown();
}

}  // namespace tarq::main
