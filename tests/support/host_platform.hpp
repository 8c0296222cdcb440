#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tarq::test {

// Whether the tests run on Windows (under Wine too), for tests of things that only exist on
// one side (POSIX permissions, signals, systemd) to skip with their reason.
bool on_windows();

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

}  // namespace tarq::test
