/*
 * Connects a folder watch to the send path: file events are filtered, SettledFiles returns batches
 * of paths, and a SendPool sends them through send_and_log. A failed send is logged and the watch
 * carries on, while a failure to set up the watch ends the task for that folder.
 */
#include "transfer/watch/watch_folder.hpp"

#include <boost/asio/this_coro.hpp>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "base/error.hpp"
#include "platform/path_text.hpp"
#include "transfer/send/send_file.hpp"
#include "transfer/watch/logger.hpp"
#include "transfer/watch/send_pool.hpp"
#include "util/log.hpp"
#include "util/name_filter.hpp"
#include "util/settled_files.hpp"

namespace tarq::transfer::watch {
namespace {

// Meets the pool's condition that a send throws nothing but its cancellation; another exception
// would end the worker that awaits it. The shared pointer in this coroutine's frame keeps the
// client alive for send_file, which takes it by reference.
boost::asio::awaitable<void> send_and_log(std::shared_ptr<const api::RelayClient> relay,
                                          std::string own_agent_id, std::string recipient,
                                          std::filesystem::path path) {
  const auto path_text = platform::path_text_lossy(path);
  try {
    auto msg_id = co_await send::send_file(*relay, own_agent_id, recipient, path);
    kLog.info("watch-send ok", {{"msg_id", msg_id}, {"path", path_text}});
  } catch (...) {
    const auto failure = std::current_exception();
    // Cancellation must pass through, or the pool's worker would go on to the next queued file
    // after being told to stop.
    if (is_cancellation(failure))
      throw;
    kLog.warn("watch-send failed", {{"err", error_text(failure)}, {"path", path_text}});
  }
}

}  // namespace

boost::asio::awaitable<void> run_watch_folder(settings::WatchFolder entry,
                                              std::shared_ptr<const api::RelayClient> relay,
                                              std::string own_agent_id, util::TaskGroup sends) {
  const std::filesystem::path folder = platform::path_from_text(entry.path);
  std::error_code ignored;  // a folder that is still missing fails the watch below
  std::filesystem::create_directories(folder, ignored);
  kLog.info(
      "watch-folder online",
      {{"path", entry.path}, {"recipient", entry.recipient_agent_id}, {"filter", entry.filter}});

  // Other kinds of change, such as a removal, are ignored. The filter is copied into the lambda,
  // so the lambda does not depend on `entry`.
  const auto accept = [filter = entry.filter](const platform::FsEvent& event) {
    return (event.change == platform::FsChange::created ||
            event.change == platform::FsChange::modified) &&
           util::matches_name_filter(event.path, filter);
  };
  // An optional, so that construction can fail inside the try block while the object stays usable
  // in the loop after it.
  std::optional<util::SettledFiles> settled;
  try {
    settled.emplace(co_await boost::asio::this_coro::executor, folder, accept);
  } catch (...) {
    kLog.warn("watcher exited",
              {{"err", error_text(std::current_exception())}, {"path", entry.path}});
    co_return;
  }
  // Each call passes copies of the captures as by-value parameters, so a running send depends
  // neither on this lambda nor on the watcher's frame.
  auto send = [relay = std::move(relay), own_agent_id = std::move(own_agent_id),
               recipient = entry.recipient_agent_id](std::filesystem::path path) {
    return send_and_log(relay, own_agent_id, recipient, std::move(path));
  };
  // The pool is local, but its workers share its state, so files already added are still sent
  // after this coroutine returns.
  SendPool pool(std::move(sends), std::move(send), kSendsPerFolder);
  for (;;) {
    // Yields a batch of paths, or an empty result once the watch has ended.
    auto ready = co_await settled->next();
    if (!ready)
      co_return;
    for (auto& path : *ready)
      pool.add(std::move(path));
  }
}

}  // namespace tarq::transfer::watch
