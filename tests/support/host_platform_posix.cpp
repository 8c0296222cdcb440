#include "support/host_platform.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tarq::test {

bool on_windows() {
  return false;
}

std::string test_binary() {
  return std::filesystem::read_symlink("/proc/self/exe").string();
}

bool process_exists(long pid) {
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

}  // namespace tarq::test
