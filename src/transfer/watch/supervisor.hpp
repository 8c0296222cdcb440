#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/relay_client.hpp"
#include "settings/config.hpp"
#include "util/async_rw_lock.hpp"
#include "util/task_group.hpp"

namespace tarq::transfer::watch {

// Owns one watcher per configured watch folder and the sends they start. Its owner calls
// shutdown() before dropping it.
class WatchSupervisor {
 public:
  WatchSupervisor(boost::asio::any_io_executor executor,
                  std::shared_ptr<const api::RelayClient> relay, std::string own_agent_id);

  // Stops every watcher (files still settling in them are not sent; sends already queued
  // go on) and starts one per entry, in order; logs "watcher supervisor replaced folder
  // set" and returns the number started (`active`). Calls are serialised; after shutdown()
  // it starts nothing and returns 0.
  boost::asio::awaitable<std::size_t> replace_folder_set(
      std::vector<settings::WatchFolder> folders);

  // Stops the watchers and the sends and waits until they have ended.
  boost::asio::awaitable<void> shutdown();

 private:
  boost::asio::any_io_executor executor_;
  std::shared_ptr<const api::RelayClient> relay_;
  std::string own_agent_id_;
  util::AsyncRwLock lock_;  // serialises replacements and the shutdown
  // A group cannot be restarted once aborted, so each folder set gets its own.
  std::optional<util::TaskGroup> watchers_;
  util::TaskGroup sends_;
  bool stopped_ = false;
};

}  // namespace tarq::transfer::watch
