/*
 * Opens a non-blocking inotify descriptor on one path and turns the raw bytes read from it into
 * FsEvent values. The two functions share no state: the caller owns the descriptor, reads it, and
 * passes in the bytes together with the folder being watched, because inotify reports bare entry
 * names.
 */
#ifndef _WIN32

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/error.hpp"
#include "platform/fs_watch_native.hpp"

namespace tarq::platform::native {
namespace {

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                                     IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF |
                                     IN_MOVE_SELF;

FsChange change_of(std::uint32_t mask) {
  // The first match wins: creation, then removal, then modification. IN_CLOSE_WRITE alone matches
  // none of them and becomes `other`.
  if (mask & IN_CREATE)
    return FsChange::created;
  if (mask & (IN_DELETE | IN_DELETE_SELF))
    return FsChange::removed;
  if (mask & (IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF))
    return FsChange::modified;
  return FsChange::other;
}

}  // namespace

int open_inotify_watch(const std::filesystem::path& folder) {
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0)
    throw Error("watch " + folder.string() + ": inotify_init1: " + std::strerror(errno));
  if (inotify_add_watch(fd, folder.c_str(), kWatchMask) < 0) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    throw Error("watch " + folder.string() + ": " + std::strerror(error));
  }
  return fd;
}

std::vector<FsEvent> parse_inotify_events(const std::byte* bytes, std::size_t size,
                                          const std::filesystem::path& folder, bool& ended) {
  std::vector<FsEvent> events;
  std::size_t offset = 0;
  while (offset + sizeof(inotify_event) <= size) {
    // Copied out: the read buffer gives no alignment guarantee for the header.
    inotify_event header;
    std::memcpy(&header, bytes + offset, sizeof header);
    const auto* name = reinterpret_cast<const char*>(bytes + offset + sizeof header);
    // `len` includes the NUL padding after the name: a 16-byte header with a `len` of 16 puts the
    // next record 32 bytes on.
    offset += sizeof header + header.len;
    if (offset > size)
      break;
    // The kernel sends IN_IGNORED once the watch is removed; events gathered earlier in this read
    // are still returned.
    if (header.mask & IN_IGNORED) {
      ended = true;
      continue;
    }
    if (header.mask & IN_Q_OVERFLOW)
      continue;
    // A watch on a file itself reports its events without a name.
    const std::size_t name_length = strnlen(name, header.len);
    events.push_back({change_of(header.mask),
                      name_length == 0 ? folder : folder / std::string(name, name_length)});
  }
  return events;
}

}  // namespace tarq::platform::native

#endif
