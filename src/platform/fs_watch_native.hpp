#pragma once

// The operating system's side of FolderWatcher, kept free of Asio so that it compiles on
// its own for either system.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "platform/fs_event.hpp"

namespace tarq::platform::native {

#ifdef _WIN32

// A directory handle with a blocking reader of ReadDirectoryChangesW. The system records
// changes only from the first request on, so the constructor makes that request: a change
// right after the watch starts is never lost.
class DirectoryChanges {
 public:
  // Throws `Error` ("watch <path>: …").
  explicit DirectoryChanges(const std::filesystem::path& folder);
  ~DirectoryChanges();
  DirectoryChanges(const DirectoryChanges&) = delete;
  DirectoryChanges& operator=(const DirectoryChanges&) = delete;

  // Blocks until changes arrive; nullopt once the watch has ended or `cancel` was called.
  std::optional<std::vector<FsEvent>> read();
  // Ends a `read` in progress on another thread.
  void cancel();

 private:
  struct Request;
  // Asks for the next changes; false when the folder can no longer be watched.
  bool request_changes();
  // Ends the request in flight and waits for the system to let go of the buffer.
  void end_request();

  std::filesystem::path folder_;
  void* directory_;
  void* changed_;  // event set when a request completes
  void* stop_;     // event set by `cancel`
  std::vector<std::byte> buffer_;
  std::unique_ptr<Request> request_;  // the request in flight, if any
};

#else

// An inotify descriptor (non-blocking, close-on-exec) watching `folder`. Throws `Error`.
int open_inotify_watch(const std::filesystem::path& folder);

// The events in one read of an inotify descriptor. `ended` is set when the watch is gone
// (the folder was removed or unmounted).
std::vector<FsEvent> parse_inotify_events(const std::byte* bytes, std::size_t size,
                                          const std::filesystem::path& folder, bool& ended);

#endif

}  // namespace tarq::platform::native
