#ifndef _WIN32

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/process_figures.hpp"

namespace tarq::platform {
namespace {

// The second figure of /proc/self/statm: resident pages.
std::optional<std::uint64_t> resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t total_pages = 0;
  std::uint64_t resident_pages = 0;
  if (!(statm >> total_pages >> resident_pages))
    return std::nullopt;
  const long page = sysconf(_SC_PAGESIZE);
  if (page <= 0)
    return std::nullopt;
  return resident_pages * static_cast<std::uint64_t>(page);
}

std::optional<std::uint64_t> open_descriptors() {
  std::error_code error;
  std::filesystem::directory_iterator entries("/proc/self/fd", error);
  if (error)
    return std::nullopt;
  std::uint64_t count = 0;
  for (auto entry = std::filesystem::begin(entries); entry != std::filesystem::end(entries);
       entry.increment(error)) {
    if (error)
      return std::nullopt;
    ++count;
  }
  // The directory being listed holds a descriptor of its own while it is read.
  return count > 0 ? count - 1 : 0;
}

std::optional<std::uint64_t> boot_time_seconds() {
  std::ifstream stat("/proc/stat");
  std::string line;
  while (std::getline(stat, line)) {
    if (line.rfind("btime ", 0) == 0)
      return std::stoull(line.substr(6));
  }
  return std::nullopt;
}

// Field 22 of /proc/self/stat: the start in clock ticks after boot. The command name
// (field 2) may hold spaces and parentheses, so fields are counted after its last ')'.
std::optional<double> start_seconds() {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto name_end = stat.rfind(')');
  const auto boot = boot_time_seconds();
  const long ticks_per_second = sysconf(_SC_CLK_TCK);
  if (name_end == std::string::npos || !boot || ticks_per_second <= 0)
    return std::nullopt;
  std::istringstream fields(stat.substr(name_end + 1));
  std::string field;
  // Fields 3 to 21, then 22.
  for (int number = 3; number <= 21; ++number) {
    if (!(fields >> field))
      return std::nullopt;
  }
  std::uint64_t start_ticks = 0;
  if (!(fields >> start_ticks))
    return std::nullopt;
  return static_cast<double>(*boot) +
         static_cast<double>(start_ticks) / static_cast<double>(ticks_per_second);
}

}  // namespace

ProcessFigures read_process_figures() {
  try {
    return {resident_bytes(), open_descriptors(), start_seconds()};
  } catch (...) {
    // A malformed /proc entry (stoull) or a failed allocation: report nothing.
    return {};
  }
}

}  // namespace tarq::platform

#endif
