#pragma once

#include <string>
#include <string_view>

namespace tarq::platform {

// The command lines a service host stores to start the agent: the executable's full path
// then --service, the path written so that the host reads it back unchanged.

// One argument as the Windows command-line parser reads it back: unchanged unless it holds
// a space, tab, newline, vertical tab or double quote; then wrapped in double quotes, each
// quote escaped and the backslashes before a quote (or before the closing quote) doubled.
std::string quote_windows_argument(std::string_view argument);

// The command word of a systemd unit's ExecStart=: unchanged when it holds nothing systemd
// reads specially; else double-quoted with C escapes. "%" is always doubled, since systemd
// expands specifiers inside quotes too; "$" is left alone, as systemd expands variables in
// the arguments only, never in the command word.
std::string quote_systemd_executable(std::string_view executable);

// The service's binary path for the Windows service manager.
std::string windows_service_command(std::string_view executable);

// The systemd user unit that runs `executable` with --service, restarts it when it fails
// and starts it with the user's session. `description` is its one-line description.
std::string systemd_unit_text(std::string_view executable, std::string_view description);

}  // namespace tarq::platform
