#pragma once

#include <cstdint>
#include <optional>

namespace tarq::platform {

// Resource figures of this process; each is absent when the system would not tell.
struct ProcessFigures {
  std::optional<std::uint64_t> resident_memory_bytes;
  // Open file descriptors (Linux) or handles (Windows).
  std::optional<std::uint64_t> open_fds;
  // When the process started, in seconds since the Unix epoch.
  std::optional<double> start_time_seconds;
};

// Reads the figures now (Linux: /proc; Windows: the process's counters). Never throws.
ProcessFigures read_process_figures();

}  // namespace tarq::platform
