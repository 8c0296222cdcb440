/*
 * Answers the tests' questions about the machine with POSIX calls, or with fixed values where the
 * answer does not depend on it.
 */
#include "support/host_platform.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarq::test {

bool on_windows() {
  return false;
}

bool under_wine() {
  return false;
}

std::string test_binary() {
  // /proc/self/exe is a link to the running program, whatever argv[0] or the current folder says.
  return std::filesystem::read_symlink("/proc/self/exe").string();
}

bool process_exists(long pid) {
  // Signal 0 only tests for the process; a refusal such as EPERM still means it exists, and so
  // does a child that has ended but was not waited for.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

bool make_fifo(const std::filesystem::path& path) {
  return ::mkfifo(path.c_str(), 0600) == 0;
}

void stop_process(long pid) {
  ::kill(static_cast<pid_t>(pid), SIGSTOP);
}

void continue_process(long pid) {
  ::kill(static_cast<pid_t>(pid), SIGCONT);
}

// The shared-memory folder, when it is another device than `here`.
std::optional<std::filesystem::path> other_volume(const std::filesystem::path& here) {
  struct stat a {};
  struct stat b {};
  if (::stat(here.c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0)
    return std::nullopt;
  // Equal device numbers mean one file system, where a move would be a plain rename.
  if (a.st_dev == b.st_dev || ::access("/dev/shm", W_OK) != 0)
    return std::nullopt;
  return std::filesystem::path("/dev/shm");
}

bool data_folder_follows_environment() {
  return true;
}

bool interrupts_reach_children() {
  return true;
}

bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link,
                  bool to_folder) {
  // With an error code the calls report a refusal here instead of throwing.
  std::error_code error;
  if (to_folder)
    std::filesystem::create_directory_symlink(target, link, error);
  else
    std::filesystem::create_symlink(target, link, error);
  return !error;
}

std::filesystem::path name_not_text(std::string_view before, std::string_view after) {
  // The byte 0xff occurs nowhere in valid UTF-8.
  return std::string(before) + '\xff' + std::string(after);
}

std::shared_ptr<void> hold_unshared(const std::filesystem::path&) {
  return nullptr;
}

std::string system_text(SystemFailure failure) {
  switch (failure) {
    // A missing file, folder or program folder all give ENOENT here, so the three share one text.
    case SystemFailure::kMissingFile:
    case SystemFailure::kMissingFolder:
    case SystemFailure::kNoProgramThere:
      return std::strerror(ENOENT);
    case SystemFailure::kFileExists:
      return std::strerror(EEXIST);
    case SystemFailure::kIsAFolder:
      return std::strerror(EISDIR);
    case SystemFailure::kAddressInUse:
      return std::strerror(EADDRINUSE);
  }
  return {};
}

}  // namespace tarq::test
