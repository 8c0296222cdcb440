#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::platform {

struct DiskSpace {
  std::string root;  // mount point or drive root
  std::uint64_t free_bytes = 0;
  std::uint64_t total_bytes = 0;
};

struct SystemFigures {
  // Global CPU use in percent between the previous refresh and this one (NaN when it
  // cannot be measured).
  double cpu_percent = 0;
  std::uint64_t memory_total_bytes = 0;
  std::uint64_t memory_available_bytes = 0;
  // In the order the system lists them; real disks only (no pseudo file systems).
  std::vector<DiskSpace> disks;
  std::uint64_t uptime_ms = 0;  // since the system started
};

// Measures the machine. CPU use is a difference between two samples, so the collector keeps
// the previous one: the first refresh measures over a short sample of its own (it sleeps
// 200 ms). Reading the figures blocks: call `refresh` on the blocking pool. Figures the
// system will not tell stay zero (NaN for the CPU).
class SystemInfo {
 public:
  SystemInfo();
  SystemFigures refresh();

 private:
  std::uint64_t busy_ = 0;
  std::uint64_t total_ = 0;
};

// "linux" or "windows": the value of the `os` and `platform` keys sent to the relay.
std::string_view platform_name();

// The operating system's name and version joined by a space ("Linux 6.1.0-18-amd64",
// "Windows 10 (19045)").
std::string os_description();

}  // namespace tarq::platform
