#include "platform/system_info.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "platform/system_info_native.hpp"

namespace tarq::platform {
namespace {

// Long enough for the counters (clock ticks of 10 ms) to move measurably.
constexpr auto kFirstSample = std::chrono::milliseconds(200);

}  // namespace

SystemInfo::SystemInfo() = default;

SystemFigures SystemInfo::refresh() {
  SystemFigures figures;
  figures.cpu_percent = std::numeric_limits<double>::quiet_NaN();
  auto now = native::cpu_times();
  if (now && total_ == 0) {
    // No earlier sample to compare with: take one now and wait a little.
    busy_ = now->busy;
    total_ = now->total;
    std::this_thread::sleep_for(kFirstSample);
    now = native::cpu_times();
  }
  if (now) {
    // Counters that went backwards (a wrap, a suspended virtual machine) give NaN.
    if (now->total > total_ && now->busy >= busy_) {
      const double busy = static_cast<double>(now->busy - busy_);
      figures.cpu_percent = 100.0 * busy / static_cast<double>(now->total - total_);
    }
    busy_ = now->busy;
    total_ = now->total;
  }
  native::measure_memory_disks_uptime(figures);
  return figures;
}

}  // namespace tarq::platform
