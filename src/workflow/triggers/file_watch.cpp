/*
 * Runs a workflow once for each file that settles in a watched folder. The coroutine creates the
 * folder, sets up the watch with a predicate built from the trigger's events and name filter, then
 * takes batches of ready paths and fires for them one at a time. A watch that cannot be set up is
 * logged and ends only this trigger, and failed runs do not stop the loop.
 */
#include "workflow/triggers/file_watch.hpp"

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <map>
#include <optional>

#include "base/error.hpp"
#include "platform/path_text.hpp"
#include "util/log.hpp"
#include "util/name_filter.hpp"
#include "util/settled_files.hpp"
#include "workflow/triggers/firing.hpp"
#include "workflow/triggers/logger.hpp"

namespace tarq::workflow::triggers {
namespace {

constexpr FiringEvents kEvents{"file-watch trigger fired", "file-watch trigger run failed",
                               metrics::TriggerKind::kFileWatch};

// An empty `events` list accepts nothing, and `other` changes are refused whatever the list says.
bool wanted(platform::FsChange change, const std::vector<FileEvent>& events) {
  const auto has = [&](FileEvent e) {
    return std::find(events.begin(), events.end(), e) != events.end();
  };
  switch (change) {
    case platform::FsChange::created:
      return has(FileEvent::kCreated);
    case platform::FsChange::modified:
      return has(FileEvent::kModified);
    case platform::FsChange::removed:
      return has(FileEvent::kDeleted);
    case platform::FsChange::other:
      return false;
  }
  // Reached only for a value that no case names.
  return false;
}

std::string event_names(const std::vector<FileEvent>& events) {
  std::string names;
  for (const auto event : events) {
    if (!names.empty())
      names += ",";
    names += to_string(event);
  }
  return names;
}

}  // namespace

boost::asio::awaitable<void> run_file_watch_trigger(
    std::shared_ptr<runtime::WorkflowRuntime> runtime, std::string workflow_id,
    FileWatchTrigger trigger) {
  // A failure to create the folder is not reported here; if the watch then cannot be set up, the
  // handler below logs that error.
  std::error_code ignored;
  std::filesystem::create_directories(trigger.path, ignored);
  const auto path_text = platform::path_text_lossy(trigger.path);
  kLog.info("file-watch trigger online", {{"workflow", workflow_id},
                                          {"path", path_text},
                                          {"filter", trigger.filter},
                                          {"events", event_names(trigger.events)}});
  // Capturing by reference works because `trigger` is a by-value parameter: it lives in the
  // coroutine frame and outlasts `settled`, across suspensions too.
  const auto accept = [&trigger](const platform::FsEvent& event) {
    return wanted(event.change, trigger.events) &&
           util::matches_name_filter(event.path, trigger.filter);
  };
  // The optional lets the watch be built inside the try block yet live on for the loop after it.
  std::optional<util::SettledFiles> settled;
  try {
    settled.emplace(co_await boost::asio::this_coro::executor, trigger.path, accept);
  } catch (...) {
    kLog.warn("file-watch trigger exited", {{"workflow", workflow_id},
                                            {"path", path_text},
                                            {"err", error_text(std::current_exception())}});
    co_return;
  }
  for (;;) {
    auto ready = co_await settled->next();
    if (!ready)
      co_return;
    // The next batch is not requested until each path of this one has had its run, which keeps
    // runs from overlapping.
    for (const auto& path : *ready) {
      const auto text = platform::path_text_lossy(path);
      std::map<std::string, nlohmann::json> vars;
      vars.emplace("trigger.path", text);
      // `runtime` and `workflow_id` are copied, not moved, since later files need them again.
      auto fire = fire_and_log(runtime, workflow_id, std::move(vars), kEvents, text);
      co_await std::move(fire);
    }
  }
}

}  // namespace tarq::workflow::triggers
