#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "api/relay_client.hpp"
#include "settings/config.hpp"
#include "util/task_group.hpp"

namespace tarq::transfer::watch {

// How many files of one folder are sent at once.
inline constexpr std::size_t kSendsPerFolder = 4;

// Watches one folder (created first when missing) and sends each file that settles in it
// and passes the entry's filter to the entry's recipient; the sends run in `sends`, at most
// kSendsPerFolder at a time, and log "watch-send ok" or "watch-send failed". Logs
// "watch-folder online" when it starts, and "watcher exited" and ends when the folder
// cannot be watched. Ends silently when the watch ends.
boost::asio::awaitable<void> run_watch_folder(settings::WatchFolder entry,
                                              std::shared_ptr<const api::RelayClient> relay,
                                              std::string own_agent_id, util::TaskGroup sends);

}  // namespace tarq::transfer::watch
