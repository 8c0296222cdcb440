/*
 * Registers the agent as a systemd user unit by writing a unit file and running `systemctl --user`
 * as a child process. install_service() and uninstall_service() both begin with a daemon-reload,
 * so an unreachable user manager stops them before the unit file is touched. systemctl() throws
 * when a command fails, with_context() names the step, and an install that cannot enable its unit
 * removes the file again.
 */
#ifndef _WIN32

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/error.hpp"
#include "platform/durable_file.hpp"
#include "platform/service_command_line.hpp"
#include "platform/service_manager.hpp"

extern char** environ;

namespace tarq::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUnitName = "tarq-agent.service";

const char* non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

fs::path unit_dir() {
  // A relative XDG_CONFIG_HOME is ignored, as the XDG rules ask, and HOME decides instead.
  if (const char* xdg = non_empty_env("XDG_CONFIG_HOME");
      xdg != nullptr && fs::path(xdg).is_absolute())
    return fs::path(xdg) / "systemd" / "user";
  if (const char* home = non_empty_env("HOME"))
    return fs::path(home) / ".config" / "systemd" / "user";
  throw Error("no home dir for the user's unit files");
}

fs::path unit_path() {
  return unit_dir() / kUnitName;
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  return text;
}

// Runs `systemctl --user <args>`, found on PATH, with its output captured; throws, with
// that output as the cause, when it cannot start or does not succeed.
void systemctl(const std::vector<std::string>& args) {
  std::vector<std::string> words = {"systemctl", "--user"};
  words.insert(words.end(), args.begin(), args.end());
  std::string shown = "`";
  // The size is 1 while only the opening backtick is there, so the first word gets no space before
  // it.
  for (const auto& word : words)
    shown += (shown.size() > 1 ? " " : "") + word;
  shown += "`";

  int pipe_fds[2];
  // O_CLOEXEC keeps the pipe's own descriptors out of the child; the copies made by adddup2 lack
  // the flag and stay open as its stdout and stderr.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
    throw Error({"run " + shown, std::strerror(errno)}, ErrorKind::kIo);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With an empty stdin the child cannot wait for input from a terminal.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  // argv points into the strings of words, which must not change until the spawn is done.
  std::vector<char*> argv;
  for (auto& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, "systemctl", &actions, nullptr, argv.data(), environ);
  // The parent's write end is closed as well, or the read loop would never see end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  // posix_spawnp returns its error code instead of setting errno.
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    throw Error({"run " + shown, std::strerror(spawned)},
                spawned == ENOENT ? ErrorKind::kNotFound : ErrorKind::kIo);
  }
  // Output is drained before waiting: a child that filled the pipe would block, and waitpid would
  // never return.
  std::string output;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n > 0)
      output.append(buffer, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR)
      break;
  }
  ::close(pipe_fds[0]);
  int status = 0;
  // A signal can interrupt the wait; retrying keeps the child from being left as a zombie with
  // status unset.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
    return;
  std::vector<std::string> chain = {
      shown + (WIFEXITED(status) ? " failed with status " + std::to_string(WEXITSTATUS(status))
                                 : " ended by signal " + std::to_string(WTERMSIG(status)))};
  if (auto said = trimmed(std::move(output)); !said.empty())
    chain.push_back(std::move(said));
  throw Error(std::move(chain));
}

// systemd refuses these in an executable's name however they are quoted.
void check_systemd_can_run(const std::string& executable) {
  // The cast lets UTF-8 bytes from 0x80 up pass, where a signed char would be below 0x20.
  for (const char c : executable) {
    if (c == '"' || c == '\'' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      throw Error("systemd cannot run " + executable +
                      ": its path holds a quote, backslash or control character",
                  ErrorKind::kInvalidInput);
  }
}

std::string unit_label() {
  return "systemd user unit '" + std::string(kUnitName) + "'";
}

}  // namespace

std::string install_service(std::string_view description) {
  // The link gives the running binary's absolute path, whatever argv[0] or the working directory
  // says.
  const fs::path executable =
      with_context("current_exe", [] { return fs::read_symlink("/proc/self/exe"); });
  // Reloading first asks the user's service manager whether it is there at all, before
  // anything is written.
  with_context("open service manager", [] { systemctl({"daemon-reload"}); });
  const fs::path unit = with_context("create_service", [&] {
    fs::path path = unit_path();
    // Both checks come before the first write, so a refused install leaves the disk as it was.
    check_systemd_can_run(executable.native());
    if (fs::exists(path))
      throw Error("unit file " + path.string() + " already exists", ErrorKind::kRefused);
    fs::create_directories(path.parent_path());
    replace_file_durably(path, systemd_unit_text(executable.native(), description));
    return path;
  });
  try {
    // The manager must read the new file before it can enable it; --now also starts the unit.
    systemctl({"daemon-reload"});
    systemctl({"enable", "--now", std::string(kUnitName)});
  } catch (...) {
    // A unit left behind would make the next install fail as "already exists".
    std::error_code ignored;
    // The error_code overload does not throw for a failed removal, so the original error is the
    // one reported.
    fs::remove(unit, ignored);
    rethrow_with_context("enable service");
  }
  return unit_label();
}

std::string uninstall_service() {
  with_context("open service manager", [] { systemctl({"daemon-reload"}); });
  const fs::path unit = with_context("open_service", [] {
    fs::path path = unit_path();
    if (!fs::exists(path))
      throw Error("unit file " + path.string() + " does not exist", ErrorKind::kNotFound);
    return path;
  });
  with_context("delete service", [&] {
    // Disabling stops the unit and removes its links while the file still exists. If it throws,
    // the file stays and uninstalling can be tried again.
    systemctl({"disable", "--now", std::string(kUnitName)});
    fs::remove(unit);
  });
  // The manager forgets the unit at its next reload anyway.
  try {
    systemctl({"daemon-reload"});
  } catch (const std::exception&) {
  }
  return unit_label();
}

// A Type=simple unit reports no states to systemd, so nothing wraps the call.
int run_as_service(const std::function<int()>& run) {
  return run();
}

}  // namespace tarq::platform

#endif
