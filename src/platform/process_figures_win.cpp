#ifdef _WIN32

#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include "platform/process_figures.hpp"

namespace tarq::platform {
namespace {

// FILETIME counts 100 ns intervals since 1601-01-01; the Unix epoch is this many later.
constexpr std::uint64_t kEpochDifference = 116444736000000000ULL;

}  // namespace

ProcessFigures read_process_figures() {
  ProcessFigures figures;
  const HANDLE process = GetCurrentProcess();
  PROCESS_MEMORY_COUNTERS counters{};
  if (GetProcessMemoryInfo(process, &counters, sizeof counters))
    figures.resident_memory_bytes = counters.WorkingSetSize;
  DWORD handles = 0;
  // A running process always holds handles: none means the count is not kept (Wine).
  if (GetProcessHandleCount(process, &handles) && handles > 0)
    figures.open_fds = handles;
  FILETIME created{};
  FILETIME exited{};
  FILETIME kernel{};
  FILETIME user{};
  if (GetProcessTimes(process, &created, &exited, &kernel, &user)) {
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    if (ticks >= kEpochDifference)
      figures.start_time_seconds = static_cast<double>(ticks - kEpochDifference) / 1e7;
  }
  return figures;
}

}  // namespace tarq::platform

#endif
