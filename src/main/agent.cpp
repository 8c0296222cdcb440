#include "main/agent.hpp"

#include <boost/asio/this_coro.hpp>
#include <filesystem>
#include <memory>
#include <optional>

#include "api/relay_client.hpp"
#include "auth/device_link.hpp"
#include "auth/link_code.hpp"
#include "base/error.hpp"
#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "crypto/identity/identity.hpp"
#include "crypto/secret_bytes.hpp"
#include "heartbeat/heartbeat.hpp"
#include "local_api/local_api.hpp"
#include "main/device_identity.hpp"
#include "main/logger.hpp"
#include "net/proxy.hpp"
#include "net/url.hpp"
#include "platform/data_dir.hpp"
#include "platform/proxy_environment.hpp"
#include "platform/stop_source.hpp"
#include "platform/system_info.hpp"
#include "relay_steps/relay_steps.hpp"
#include "settings/config.hpp"
#include "settings/data_paths.hpp"
#include "settings/shared_settings.hpp"
#include "settings/version.hpp"
#include "transfer/receive/incoming_listener.hpp"
#include "transfer/watch/supervisor.hpp"
#include "util/blocking.hpp"
#include "util/broadcast.hpp"
#include "util/log.hpp"
#include "util/task_group.hpp"
#include "vault/vault_storage.hpp"
#include "workflow/boot/catalogue.hpp"
#include "workflow/engine/run_sources.hpp"
#include "ws/event.hpp"
#include "ws/event_logger.hpp"
#include "ws/event_stream.hpp"

namespace tarq::main {
namespace {

namespace asio = boost::asio;

// The relay's events for every consumer; one that falls further behind loses the oldest.
constexpr std::size_t kEventCapacity = 256;

// The folder browser's starting point; none when the system does not say.
std::optional<std::filesystem::path> profile_dir() {
  try {
    return platform::user_profile_dir();
  } catch (const Error&) {
    return std::nullopt;
  }
}

// The identity the agent runs with, linking the device when it has none.
asio::awaitable<vault::StoredIdentity> identity_for(const settings::Config& config,
                                                    const net::ProxySettings& proxies) {
  const auto storage = vault::VaultStorage::system();
  const auth::LinkCodeDisplay display(config.relay_url, settings::link_code_path);
  auth::DeviceLinkOptions link;
  link.platform = platform::platform_name();
  link.proxies = proxies;
  co_return co_await obtain_identity(config.relay_url, storage, display, std::move(link));
}

// The proxies the environment names. The copies of its variables are wiped once read: a
// proxy URL may hold a password.
net::ProxySettings proxy_settings() {
  auto environment = platform::proxy_environment();
  auto proxies = net::ProxySettings::from_environment(environment);
  for (auto& [name, value] : environment)
    crypto::wipe(value);
  return proxies;
}

// The running agent: it owns every long-lived task it starts, and its shutdown cancels
// them and waits until they have all ended, runs in flight included.
class Agent {
 public:
  explicit Agent(asio::any_io_executor executor)
      : executor_(executor), services_(std::move(executor), "agent") {}

  // The boot steps after the settings, in their fixed order.
  asio::awaitable<void> boot(const settings::Config& config) {
    // Read once: the relay calls, the transfers, the event stream and the workflows' HTTP
    // steps all go through them.
    const auto proxies = proxy_settings();
    vault::StoredIdentity identity = co_await identity_for(config, proxies);
    const std::string agent_id = identity.agent_id;
    auto relay = with_context("http client", [&] {
      return std::make_shared<api::RelayClient>(config.relay_url, identity.jwt,
                                                api::RelayDeadlines{}, std::vector<std::string>{},
                                                proxies);
    });
    // The keys open incoming transfers; the shared settings are what the relay commands
    // change and the incoming-transfer listener reads.
    auto keys = std::make_shared<const crypto::identity::Identity>(
        crypto::identity::parse_vault_blob(identity.vault_plaintext.span()));
    const settings::SharedSettings shared = settings::share_settings(config);

    // Every consumer of the relay's events takes its receiver as it starts, and the stream
    // starts only once all of them have: an event published during the boot (a command, a
    // new message) would otherwise reach nobody.
    util::BroadcastSender<ws::WsEvent> events(kEventCapacity);

    workflow::boot::CatalogueInputs workflow_inputs;
    workflow_inputs.data_dir = platform::data_dir();
    workflow_inputs.registry = workflow::steps::new_step_registry(proxies);
    relay_steps::register_relay_steps(workflow_inputs.registry, relay, agent_id);
    workflow_inputs.relay = relay;
    workflow_inputs.pubkeys = relay;
    workflow_inputs.events = events;  // incoming triggers subscribe as they start
    auto catalogue =
        co_await workflow::boot::start_catalogue(std::move(workflow_inputs), services_);
    triggers_ = std::move(catalogue.triggers);

    // The relay-facing tasks, then the watch folders.
    services_.spawn(heartbeat::run_heartbeat(relay, agent_id), "heartbeat");
    services_.spawn(ws::run_event_logger(events.subscribe()), "event logger");
    transfer::receive::ListenerInputs incoming{.events = events.subscribe(),
                                               .relay = *relay,
                                               .agent_id = agent_id,
                                               .secret_key = keys->secret_key,
                                               .auto_save = shared.auto_save};
    services_.spawn(transfer::receive::run_incoming_listener(std::move(incoming)),
                    "incoming listener");
    watch_ = std::make_shared<transfer::watch::WatchSupervisor>(executor_, relay, agent_id);
    co_await watch_->replace_folder_set(config.watch_folders);

    // The local API serves its own copy of the settings. A bind failure (port in use) ends
    // only that task, with an ERROR event; the rest of the agent carries on without it.
    local_api::LocalApiContext api{config, settings::config_path(), agent_id, catalogue.runtime};
    services_.spawn(local_api::run_local_api(std::move(api)), "local api");

    // The relay commands' dispatcher is the last consumer; then the stream may start.
    commands::CommandInputs command_inputs;
    command_inputs.runtime = catalogue.runtime;
    command_inputs.settings = shared;
    command_inputs.config_file = settings::config_path();
    command_inputs.replace_watch_folders =
        [watch = watch_](std::vector<settings::WatchFolder> folders) {
          return watch->replace_folder_set(std::move(folders));
        };
    command_inputs.profile_dir = profile_dir();
    command_inputs.agent_id = agent_id;
    command_inputs.now_ms = workflow::engine::system_run_sources().now_ms;
    services_.spawn(
        commands::run_command_dispatcher(commands::build_command_table(std::move(command_inputs)),
                                         events.subscribe(), relay),
        "command dispatcher");

    ws::EventStreamOptions stream;
    stream.token = identity.jwt;
    stream.connection.proxies = proxies;
    services_.spawn(
        ws::run_event_stream(config.relay_url, agent_id, std::move(events), std::move(stream)),
        "event stream");
  }

  // Stops the triggers first, so that nothing starts a run while the rest stops, and the
  // watch folders before the relay-facing tasks.
  asio::awaitable<void> shutdown() {
    if (triggers_)
      co_await triggers_->shutdown();
    if (watch_)
      co_await watch_->shutdown();
    co_await services_.shutdown();
  }

 private:
  asio::any_io_executor executor_;
  util::TaskGroup services_;
  std::shared_ptr<workflow::triggers::TriggerManager> triggers_;
  std::shared_ptr<transfer::watch::WatchSupervisor> watch_;
};

}  // namespace

asio::awaitable<void> run_agent() {
  log::install(log::options_from_env());
  kLog.info("tarq-agent booting", {{"version", settings::kVersion}});

  const settings::Config config =
      co_await util::run_blocking([] { return settings::load_config(); });
  kLog.debug("settings loaded", {{"relay_url", net::without_userinfo(config.relay_url)},
                                 {"local_port", config.local_port}});

  Agent agent(co_await asio::this_coro::executor);
  std::exception_ptr failure;
  try {
    co_await agent.boot(config);
    // Listening only once the agent is up: an interrupt during the boot keeps its default
    // action and ends the process at once.
    platform::StopListener stop(co_await asio::this_coro::executor);
    kLog.info("agent running; waiting for the interrupt signal");
    co_await stop.wait();
    kLog.info("shutdown signal received \u2014 stopping triggers");
  } catch (...) {
    failure = std::current_exception();
  }
  co_await agent.shutdown();
  if (failure)
    std::rethrow_exception(failure);
}

}  // namespace tarq::main
