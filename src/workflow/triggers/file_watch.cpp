#include "workflow/triggers/file_watch.hpp"

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <map>
#include <optional>

#include "base/error.hpp"
#include "platform/fs_watch.hpp"
#include "platform/path_text.hpp"
#include "util/log.hpp"
#include "workflow/steps/name_filter.hpp"
#include "workflow/triggers/firing.hpp"

namespace tarq::workflow::triggers {
namespace {

constexpr log::Logger kLog("tarq_agent::workflow::triggers");
constexpr std::chrono::milliseconds kQuietTime{500};
constexpr std::chrono::milliseconds kCheckInterval{250};
constexpr FiringEvents kEvents{"file-watch trigger fired", "file-watch trigger run failed",
                               metrics::TriggerKind::kFileWatch};

using Clock = std::chrono::steady_clock;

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

bool is_existing_regular_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

}  // namespace

boost::asio::awaitable<void> run_file_watch_trigger(
    std::shared_ptr<runtime::WorkflowRuntime> runtime, std::string workflow_id,
    FileWatchTrigger trigger) {
  std::error_code ignored;
  std::filesystem::create_directories(trigger.path, ignored);
  const auto path_text = platform::path_text_lossy(trigger.path);
  kLog.info("file-watch trigger online", {{"workflow", workflow_id},
                                          {"path", path_text},
                                          {"filter", trigger.filter},
                                          {"events", event_names(trigger.events)}});
  std::optional<platform::FolderWatcher> watcher;
  try {
    watcher.emplace(co_await boost::asio::this_coro::executor, trigger.path);
  } catch (...) {
    kLog.warn("file-watch trigger exited", {{"workflow", workflow_id},
                                            {"path", path_text},
                                            {"err", error_text(std::current_exception())}});
    co_return;
  }
  // Paths waiting to settle, with the time of their last matching change.
  std::map<std::filesystem::path, Clock::time_point> pending;
  for (;;) {
    auto batch = co_await watcher->next(kCheckInterval);
    if (!batch)
      co_return;
    for (const auto& event : *batch) {
      if (wanted(event.change, trigger.events) &&
          steps::matches_name_filter(event.path, trigger.filter) &&
          is_existing_regular_file(event.path)) {
        pending.insert_or_assign(event.path, Clock::now());
      }
    }
    // Checked after every batch, not only after quiet periods, so that a stream of
    // unrelated changes cannot hold settled files back.
    const auto settled_before = Clock::now() - kQuietTime;
    std::vector<std::filesystem::path> ready;
    for (auto it = pending.begin(); it != pending.end();) {
      if (it->second <= settled_before) {
        ready.push_back(it->first);
        it = pending.erase(it);
      } else {
        ++it;
      }
    }
    for (const auto& path : ready) {
      const auto text = platform::path_text_lossy(path);
      std::map<std::string, nlohmann::json> vars;
      vars.emplace("trigger.path", text);
      auto fire = fire_and_log(runtime, workflow_id, std::move(vars), kEvents, text);
      co_await std::move(fire);
    }
  }
}

}  // namespace tarq::workflow::triggers
