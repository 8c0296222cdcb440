#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tarq::platform {

// The agent's registration with the platform's service host: the Windows service
// "TarqAgent", or on Linux the systemd user unit "tarq-agent.service" run through
// `systemctl --user`. Both start this executable with --service.

// Registers the agent, described by `description`. Returns what it registered, as the
// printed lines name it ("Windows service 'TarqAgent'"). Throws an error whose first line
// names the step that failed: "current_exe", "open service manager", "create_service".
std::string install_service(std::string_view description);

// Stops and removes the registration; returns what it removed. The steps that fail are
// "open service manager", "open_service" (not registered) and "delete service".
std::string uninstall_service();

// Runs the agent as the service host expects and returns `run`'s status. On Windows it runs
// under the service dispatcher, reports the service's states and turns a stop or shutdown
// control into request_stop(); elsewhere the host starts it like any process, so `run`
// simply runs.
int run_as_service(const std::function<int()>& run);

}  // namespace tarq::platform
