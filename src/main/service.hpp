#pragma once

#include <string>

namespace tarq::main {

// Registers the agent with the platform's service host; returns what it registered, as
// the printed line names it ("Windows service 'TarqAgent'").
std::string install_service();
// Stops and removes that registration; returns what it removed.
std::string uninstall_service();

}  // namespace tarq::main
