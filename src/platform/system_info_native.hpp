#pragma once

// The operating system's side of SystemInfo: plain reads of the system's own counters.
// Each function gives what it can; a figure the system will not tell is left at zero.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/system_info.hpp"

namespace tarq::platform::native {

// Time the processors spent, summed over all of them since the system started, in the
// system's own unit: `busy` is the part not spent idle.
struct CpuTimes {
  std::uint64_t busy = 0;
  std::uint64_t total = 0;
};

// nullopt when the counters cannot be read.
std::optional<CpuTimes> cpu_times();

// Fills the memory figures, the disks and the uptime of `figures`.
void measure_memory_disks_uptime(SystemFigures& figures);

}  // namespace tarq::platform::native
