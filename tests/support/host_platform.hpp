#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarq::test {

// Whether the tests run on Windows (under Wine too), for tests of things that only exist on
// one side (POSIX permissions, signals, systemd) to skip with their reason.
bool on_windows();

// Whether the tests run under Wine, for the few tests of Windows behaviour that Wine does not
// reproduce (each skip says what is missing).
bool under_wine();

// The signal that ends a process at once, without a chance to clean up (SIGKILL). Windows
// has no such signal: ChildProcess::send_signal ends the child there with the same status.
inline constexpr int kSignalKill = 9;

// This test binary, for tests that run their other half in a child process of it.
std::string test_binary();

// Whether the process with this id is still running.
bool process_exists(long pid);

// Makes a named pipe (FIFO) at `path`; false on Windows, whose folders hold no pipes.
bool make_fifo(const std::filesystem::path& path);

// Freezes every thread of a process and lets it go on again (SIGSTOP, SIGCONT).
void stop_process(long pid);
void continue_process(long pid);

// A writable folder on another volume than `here`, for moves that cannot be a rename;
// nullopt when the machine has none.
std::optional<std::filesystem::path> other_volume(const std::filesystem::path& here);

// Whether the agent's data folder follows XDG_DATA_HOME, so that a test can give each agent
// it starts a folder of its own; kFixedDataFolder says why not.
bool data_folder_follows_environment();
inline constexpr const char* kFixedDataFolder =
    "the agent's data folder is the known folder LocalAppData on Windows, which no environment "
    "variable moves (Wine ignores USERPROFILE and LOCALAPPDATA), so a test cannot give an agent "
    "a folder of its own";

// Whether a child process can be interrupted (SIGINT, SIGTERM; Ctrl+Break on Windows) so
// that it shuts down cleanly. Wine's GenerateConsoleCtrlEvent fails, whatever it is given.
bool interrupts_reach_children();
inline constexpr const char* kNoInterrupts =
    "Wine's GenerateConsoleCtrlEvent always fails, so no Ctrl+Break reaches a child process";

// Makes a symbolic link at `link` to `target` (a folder link when `to_folder`); false when
// this system cannot make one here.
bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link,
                  bool to_folder = false);
inline constexpr const char* kNoSymlinks =
    "links are checked on POSIX systems only: the C++ library on Windows neither makes nor "
    "recognises them, and Wine's links are POSIX links that its own file calls follow";

// A file name that is not valid Unicode, as this system allows one: `before`, a stray byte
// (POSIX systems) or a lone surrogate (Windows), then `after`; both ASCII.
std::filesystem::path name_not_text(std::string_view before, std::string_view after = {});

// Holds `path` open without sharing it while the returned object lives, as a writer or a virus
// scanner may on Windows; null where files cannot be held so (POSIX systems).
std::shared_ptr<void> hold_unshared(const std::filesystem::path& path);

// Failures whose text comes from the system, for expectations that quote it.
enum class SystemFailure {
  kMissingFile,     // the file named does not exist
  kMissingFolder,   // a folder on the way to it does not exist
  kFileExists,      // a file is already at a path that must be new
  kIsAFolder,       // a file operation was given a folder
  kAddressInUse,    // another socket is bound to the address
  kNoProgramThere,  // a program to start by a path whose folder does not exist
};

// The text the system gives for `failure`, as the agent's errors quote it: the C library's
// on POSIX systems, the message of the Win32 or Winsock code on Windows (whose wording
// differs between Windows versions and Wine; Boost's copy, used for sockets and processes,
// drops the closing full stop).
std::string system_text(SystemFailure failure);

}  // namespace tarq::test
