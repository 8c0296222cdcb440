#pragma once

namespace tarq::main {

// Registers the agent with the platform's service manager (prints the installed message).
void install_service();
// Stops and removes that registration (prints the uninstalled message).
void uninstall_service();

}  // namespace tarq::main
