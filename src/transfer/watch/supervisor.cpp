/*
 * Runs a task per watch folder in a replaceable group, while the sends they start live in a
 * separate, longer-lived group. That split lets a new folder set stop the old watchers without
 * stopping their queued sends.
 */
#include "transfer/watch/supervisor.hpp"

#include <utility>

#include "transfer/watch/logger.hpp"
#include "transfer/watch/watch_folder.hpp"
#include "util/log.hpp"

namespace tarq::transfer::watch {

WatchSupervisor::WatchSupervisor(boost::asio::any_io_executor executor,
                                 std::shared_ptr<const api::RelayClient> relay,
                                 std::string own_agent_id)
    : executor_(executor),
      relay_(std::move(relay)),
      own_agent_id_(std::move(own_agent_id)),
      sends_(executor, "watch-folder sends") {}

boost::asio::awaitable<std::size_t> WatchSupervisor::replace_folder_set(
    std::vector<settings::WatchFolder> folders) {
  auto hold = co_await lock_.lock();
  // Checked under the lock, since a shutdown may have run while this call waited for it.
  if (stopped_)
    co_return 0;
  if (watchers_)
    co_await watchers_->shutdown();
  watchers_.emplace(executor_, "watch folders");
  for (auto& folder : folders) {
    // Built before the next statement moves `folder` away.
    auto what = "watch folder " + folder.path;
    watchers_->spawn(run_watch_folder(std::move(folder), relay_, own_agent_id_, sends_),
                     std::move(what));
  }
  kLog.info("watcher supervisor replaced folder set", {{"active", folders.size()}});
  co_return folders.size();
}

boost::asio::awaitable<void> WatchSupervisor::shutdown() {
  auto hold = co_await lock_.lock();
  stopped_ = true;
  if (watchers_)
    co_await watchers_->shutdown();
  // Stopped after the watchers, which could otherwise still add sends to this group.
  co_await sends_.shutdown();
}

}  // namespace tarq::transfer::watch
