/*
 * Creates, writes and commits partial files with POSIX calls. The constructor creates the file
 * exclusively, `write` appends to it, and both commits flush and close it before the rename, then
 * sync the folder so that the new name lasts too. handle_ is kNoHandle once closed, which lets the
 * closing methods be called again. committed_ is set only after a successful rename; until then
 * the destructor removes the file, also when a commit has thrown.
 */
#ifndef _WIN32

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/error.hpp"
#include "platform/partial_file.hpp"

namespace tarq::platform {
namespace {

constexpr int kNoHandle = -1;
constexpr int kCreateAttempts = 8;

std::string system_reason(int code) {
  return std::strerror(code);
}

// A missing path and a taken name get kinds of their own, so callers can tell them from plain I/O
// failures.
ErrorKind kind_of(int code) {
  if (code == ENOENT)
    return ErrorKind::kNotFound;
  if (code == EEXIST)
    return ErrorKind::kRefused;
  return ErrorKind::kIo;
}

// Renames without ever replacing `to`; file systems without RENAME_NOREPLACE get a hard link
// (which fails on an existing name just the same) and the removal of the old name.
int rename_no_replace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
    return 0;
  // These two codes mean that the flag or the call is unsupported; any other, EEXIST included, is
  // the real answer.
  if (errno != EINVAL && errno != ENOSYS)
    return errno;
  if (::link(from, to) != 0)
    return errno;
  ::unlink(from);
  return 0;
}

// Best effort: errors are ignored. A bare name such as "a.txt" has no parent, so "." is synced.
void sync_folder(const std::filesystem::path& file) {
  const auto parent = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
  const int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace

PartialFile::PartialFile(std::filesystem::path target, ExistingTarget existing)
    : target_(std::move(target)), existing_(existing), handle_(kNoHandle) {
  remove_stale_partial_files(target_.parent_path());
  for (int attempt = 0; handle_ == kNoHandle; ++attempt) {
    partial_ = partial_path_for(target_);
    handle_ = ::open(partial_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (handle_ < 0) {
      const int code = errno;
      handle_ = kNoHandle;
      // Only a name clash is retried, with a new random suffix; the eighth clash in a row throws.
      if (code != EEXIST || attempt + 1 == kCreateAttempts) {
        throw Error("create " + partial_.string() + ": " + system_reason(code), kind_of(code));
      }
    }
  }
}

void PartialFile::write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (n < 0) {
      // Interrupted by a signal before anything was written, so the same bytes are tried again.
      if (errno == EINTR)
        continue;
      throw Error("write " + partial_.string() + ": " + system_reason(errno), ErrorKind::kIo);
    }
    // A write may take fewer bytes than asked: 3000 of 8000 leaves 5000 for the next round.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
}

void PartialFile::flush_and_close() {
  if (handle_ == kNoHandle)
    return;
  // Cleared before the first step that can fail, so the destructor does not close the same
  // descriptor twice.
  const int fd = static_cast<int>(std::exchange(handle_, kNoHandle));
  if (::fsync(fd) != 0) {
    const int code = errno;
    ::close(fd);
    throw Error("write " + partial_.string() + ": " + system_reason(code), ErrorKind::kIo);
  }
  if (::close(fd) != 0)
    throw Error("close " + partial_.string() + ": " + system_reason(errno), ErrorKind::kIo);
}

void PartialFile::commit() {
  flush_and_close();
  // Both branches give 0 or an errno value; a plain rename replaces an existing target atomically.
  const int code = existing_ == ExistingTarget::kKeep
                       ? rename_no_replace(partial_.c_str(), target_.c_str())
                       : (::rename(partial_.c_str(), target_.c_str()) == 0 ? 0 : errno);
  if (code != 0) {
    throw Error(
        "rename " + partial_.string() + " to " + target_.string() + ": " + system_reason(code),
        kind_of(code));
  }
  committed_ = true;
  // Makes the rename itself durable; a failure here leaves a complete file either way.
  sync_folder(target_);
}

bool PartialFile::commit_unless_taken(const std::filesystem::path& target) {
  flush_and_close();
  const int code = rename_no_replace(partial_.c_str(), target.c_str());
  // committed_ stays false, so the caller can try another name, with nothing left to flush, or
  // destroy the object and so remove the file.
  if (code == EEXIST)
    return false;
  if (code != 0) {
    throw Error(
        "rename " + partial_.string() + " to " + target.string() + ": " + system_reason(code),
        kind_of(code));
  }
  committed_ = true;
  // From here target() reports where the file went, and the folder synced is that one.
  target_ = target;
  sync_folder(target_);
  return true;
}

void PartialFile::close_handle() noexcept {
  if (handle_ != kNoHandle)
    ::close(static_cast<int>(std::exchange(handle_, kNoHandle)));
}

void PartialFile::remove_partial() noexcept {
  ::unlink(partial_.c_str());
}

}  // namespace tarq::platform

#endif  // _WIN32
