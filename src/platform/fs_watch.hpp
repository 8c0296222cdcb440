#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "platform/fs_event.hpp"

namespace tarq::platform {

// Watches the entries directly inside one folder (or one file), not its sub-folders.
// Use it only from the strand it was created on.
class FolderWatcher {
 public:
  // Throws `Error` ("watch <path>: …") when the folder cannot be watched.
  FolderWatcher(boost::asio::any_io_executor strand, const std::filesystem::path& folder);
  ~FolderWatcher();
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

  // The events that arrived, waiting at most `timeout` for the first one: an empty list
  // when none came in time, nullopt once the watch has ended (the folder went away or the
  // system stopped reporting). Overflow notices are dropped.
  boost::asio::awaitable<std::optional<std::vector<FsEvent>>> next(
      std::chrono::milliseconds timeout);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tarq::platform
