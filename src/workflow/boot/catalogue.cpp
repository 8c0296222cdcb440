/*
 * Builds the set of workflows the agent runs and keeps it in step with the relay. At boot the
 * local folder is merged with the relay's list, or with the cached copy when there is no relay or
 * its fetch fails; the result goes to the runtime and then to the triggers. Each successful fetch
 * also tries to refresh the cache for a later boot without the relay. With a relay, a background
 * task repeats fetch, merge and install, and a failed fetch leaves the installed set alone.
 */
#include "workflow/boot/catalogue.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <set>

#include "base/error.hpp"
#include "platform/path_text.hpp"
#include "util/blocking.hpp"
#include "util/log.hpp"
#include "workflow/runtime/workflow_dir.hpp"
#include "workflow/store/run_store.hpp"

namespace tarq::workflow::boot {
namespace {

constexpr log::Logger kLog("tarq_agent::workflow::runtime");

using runtime::load_workflow_dir;
using runtime::persist_workflow_cache;

// The cache folder's workflows; a folder that cannot be read gives none.
boost::asio::awaitable<std::vector<WorkflowConfig>> load_cache(std::filesystem::path dir) {
  auto load = [dir] { return load_workflow_dir(dir); };
  std::exception_ptr failure;
  try {
    co_return co_await util::run_blocking(std::move(load));
  } catch (...) {
    failure = std::current_exception();
  }
  kLog.warn("workflow cache load failed", {{"error", error_text(failure)}});
  co_return std::vector<WorkflowConfig>{};
}

// Fetches the relay's active workflows and mirrors them into the cache; nullopt (with
// the failure in `failure`) when the fetch fails. A persist failure is only logged.
boost::asio::awaitable<std::optional<std::vector<WorkflowConfig>>> fetch_relay_part(
    RelayWorkflowSource& relay, std::filesystem::path cache_dir, std::exception_ptr& failure) {
  std::vector<RelayWorkflow> envelopes;
  try {
    envelopes = co_await relay.fetch_workflows();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure)
    co_return std::nullopt;
  auto workflows = active_workflows(std::move(envelopes));
  // The job borrows the workflows by reference, so the list has to stay alive and unchanged in
  // this coroutine until the blocking call is done.
  auto persist = [cache_dir, &workflows] { persist_workflow_cache(cache_dir, workflows); };
  std::exception_ptr persist_failure;
  try {
    co_await util::run_blocking(std::move(persist));
  } catch (...) {
    persist_failure = std::current_exception();
  }
  if (persist_failure)
    kLog.warn("relay-cache persist failed", {{"error", error_text(persist_failure)}});
  co_return workflows;
}

// The parameters are taken by value because the task outlives start_catalogue, whose locals are
// gone once it returns. The runtime must have a relay, which the loop dereferences unchecked. The
// loop has no exit of its own; it ends through an exception, such as that of a cancelled wait.
boost::asio::awaitable<void> refresh_forever(std::shared_ptr<WorkflowRuntime> runtime,
                                             std::vector<WorkflowConfig> local,
                                             std::filesystem::path cache_dir,
                                             std::chrono::milliseconds period) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  // Ticks are counted from the start; a late refresh makes the missed ticks come at once.
  auto next_tick = std::chrono::steady_clock::now();
  while (true) {
    // The deadline advances from the previous deadline, not from the present time. With a 60 s
    // period and a refresh that lasts from second 60 to 210, the deadlines 120 and 180 have
    // passed, so the next two waits complete at once.
    next_tick += period;
    timer.expires_at(next_tick);
    co_await timer.async_wait(boost::asio::use_awaitable);
    std::exception_ptr failure;
    auto relay = co_await fetch_relay_part(*runtime->relay(), cache_dir, failure);
    if (!relay) {
      kLog.warn("relay workflow fetch failed; keeping previous catalogue",
                {{"error", error_text(failure)}});
      continue;
    }
    // The local list is the one read at boot, so later edits in the local folder do not show up
    // through a refresh.
    const auto merged = merge_workflows(local, std::move(*relay));
    runtime->install(merged);
    kLog.debug("catalogue refreshed from relay", {{"workflows", runtime->list_summaries().size()}});
  }
}

}  // namespace

std::vector<WorkflowConfig> merge_workflows(const std::vector<WorkflowConfig>& local,
                                            std::vector<WorkflowConfig> relay) {
  // Local [a, b] and relay [b, c] give [a, b, c]. Only ids from the local list are compared:
  // duplicates within either list pass through.
  std::set<std::string, std::less<>> local_ids;
  for (const auto& workflow : local)
    local_ids.insert(workflow.id);
  std::vector<WorkflowConfig> merged = local;
  for (auto& workflow : relay) {
    if (local_ids.contains(workflow.id)) {
      kLog.warn("relay workflow shadowed by local-disk workflow with the same id",
                {{"workflow_id", workflow.id}});
      continue;
    }
    merged.push_back(std::move(workflow));
  }
  return merged;
}

std::vector<WorkflowConfig> active_workflows(std::vector<RelayWorkflow> envelopes) {
  std::vector<WorkflowConfig> workflows;
  for (auto& envelope : envelopes) {
    if (envelope.status.empty() || envelope.status == "active")
      workflows.push_back(std::move(envelope.config));
  }
  return workflows;
}

boost::asio::awaitable<Catalogue> start_catalogue(CatalogueInputs inputs, util::TaskGroup& owner) {
  const auto store_path = inputs.data_dir / store::kRunStoreFileName;
  auto open = [store_path] { return store::open_run_store(store_path); };
  auto store = co_await util::run_blocking(std::move(open));
  // The relay pointer is copied while the other inputs are moved, because it is needed again below
  // for the fetch and the refresh task.
  auto runtime =
      std::make_shared<WorkflowRuntime>(std::move(inputs.registry), std::move(store), inputs.relay,
                                        std::move(inputs.pubkeys), std::move(inputs.sources));

  const auto local_dir = inputs.data_dir / "workflows";
  const auto cache_dir = inputs.data_dir / "workflows-cache";
  auto load_local = [local_dir, cache_dir] {
    // Errors in creating the folders are ignored, but an exception from loading the local folder
    // ends the boot, unlike a failure to load the cache.
    std::error_code ignored;
    std::filesystem::create_directories(local_dir, ignored);
    auto local = load_workflow_dir(local_dir);
    std::filesystem::create_directories(cache_dir, ignored);
    return local;
  };
  const auto local = co_await util::run_blocking(std::move(load_local));

  std::vector<WorkflowConfig> relay_part;
  if (inputs.relay) {
    std::exception_ptr failure;
    auto fetched = co_await fetch_relay_part(*inputs.relay, cache_dir, failure);
    // A fetch that succeeds with an empty list counts as an answer: the cache is not consulted
    // then.
    if (fetched) {
      kLog.info("fetched workflows from relay", {{"count", fetched->size()}});
      relay_part = std::move(*fetched);
    } else {
      kLog.warn("relay workflow fetch failed on boot \u2014 falling back to cache",
                {{"error", error_text(failure)}});
      relay_part = co_await load_cache(cache_dir);
    }
  } else {
    relay_part = co_await load_cache(cache_dir);
  }

  const auto merged = merge_workflows(local, std::move(relay_part));
  // Installing comes before the triggers start, so that one firing at once finds its workflow in
  // the runtime.
  runtime->install(merged);
  const std::size_t loaded = runtime->list_summaries().size();

  auto trigger_manager =
      co_await triggers::start_triggers(runtime, merged, std::move(inputs.events));
  const auto& counts = trigger_manager->counts();
  kLog.info("workflow catalogue loaded and triggers started",
            {{"loaded", loaded},
             {"cron_jobs", counts.cron_jobs},
             {"file_watchers", counts.file_watchers},
             {"incoming", counts.incoming},
             {"startup", counts.startup},
             {"webhook_in", counts.webhook_in},
             {"manual", counts.manual},
             {"dir", platform::path_text_lossy(local_dir)}});

  // Spawned last, so the refresh cannot overlap the boot fetch or install; its own first fetch
  // comes one period later. The runtime is copied here and moved only in the return below.
  if (inputs.relay)
    owner.spawn(refresh_forever(runtime, local, cache_dir, inputs.refresh_period),
                "catalogue refresh");
  co_return Catalogue{std::move(runtime), loaded, std::move(trigger_manager)};
}

}  // namespace tarq::workflow::boot
