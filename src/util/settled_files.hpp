#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "platform/fs_event.hpp"
#include "platform/fs_watch.hpp"

namespace tarq::util {

// The files of one folder that have stopped changing: a regular file directly inside the
// folder becomes settled once a change that `accept` takes was seen for it and then
// 500 ms passed without another (looked at every 250 ms). Files already present when the watch
// starts count only once they change. Use it only from the strand it was created on.
class SettledFiles {
 public:
  using Accept = std::function<bool(const platform::FsEvent&)>;
  using Clock = std::chrono::steady_clock;

  // Throws `Error` ("watch <path>: …") when the folder cannot be watched.
  SettledFiles(boost::asio::any_io_executor strand, const std::filesystem::path& folder,
               Accept accept);

  // The files that settled by the end of the next batch of changes or check period
  // (possibly none), in path order; nullopt once the watch has ended.
  boost::asio::awaitable<std::optional<std::vector<std::filesystem::path>>> next();

 private:
  std::vector<std::filesystem::path> take_settled(Clock::time_point now);

  platform::FolderWatcher watcher_;
  Accept accept_;
  // Each waiting file with the time of its last accepted change.
  std::map<std::filesystem::path, Clock::time_point> pending_;
};

}  // namespace tarq::util
