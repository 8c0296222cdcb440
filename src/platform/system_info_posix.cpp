#ifndef _WIN32

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/system_info.hpp"
#include "platform/system_info_native.hpp"

namespace tarq::platform {
namespace {

bool is_octal_digit(char c) {
  return c >= '0' && c <= '7';
}

// /proc/self/mounts writes space, tab, newline and backslash in names as "\ooo" (octal).
std::string unescape_mount_field(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && is_octal_digit(field[i + 1]) &&
        is_octal_digit(field[i + 2]) && is_octal_digit(field[i + 3])) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                               (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// A file system on a block device: the mounted source is a device node. Read-only
// images (squashfs, iso9660) have no free space to report.
bool on_block_device(const std::string& device, const std::string& type) {
  if (device.rfind("/dev/", 0) != 0 || type == "squashfs" || type == "iso9660")
    return false;
  struct stat node {};
  // A container may show the host's device without its node: the name is enough then.
  return ::stat(device.c_str(), &node) != 0 || S_ISBLK(node.st_mode);
}

std::vector<DiskSpace> block_device_disks() {
  std::vector<DiskSpace> disks;
  std::ifstream mounts("/proc/self/mounts");
  std::set<std::string> seen_devices;
  std::string line;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string device, mount_point, type;
    if (!(fields >> device >> mount_point >> type))
      continue;
    device = unescape_mount_field(device);
    if (!on_block_device(device, type) || !seen_devices.insert(device).second)
      continue;
    DiskSpace disk;
    disk.root = unescape_mount_field(mount_point);
    struct statvfs space {};
    if (::statvfs(disk.root.c_str(), &space) != 0)
      continue;
    // What an unprivileged user may still write, as `df` shows under "Available".
    disk.free_bytes = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
    disk.total_bytes = static_cast<std::uint64_t>(space.f_blocks) * space.f_frsize;
    disks.push_back(std::move(disk));
  }
  return disks;
}

}  // namespace

namespace native {

std::optional<CpuTimes> cpu_times() {
  // "cpu  user nice system idle iowait irq softirq steal guest guest_nice": the guest
  // times are already part of user and nice.
  std::ifstream stat("/proc/stat");
  std::string label;
  if (!(stat >> label) || label != "cpu")
    return std::nullopt;
  std::uint64_t ticks[8] = {};
  for (auto& value : ticks) {
    if (!(stat >> value))
      return std::nullopt;
  }
  CpuTimes times;
  for (const auto value : ticks)
    times.total += value;
  const std::uint64_t idle = ticks[3] + ticks[4];
  times.busy = times.total - idle;
  return times;
}

void measure_memory_disks_uptime(SystemFigures& figures) {
  std::ifstream meminfo("/proc/meminfo");
  std::string name, unit;
  std::uint64_t kib = 0;
  while (meminfo >> name >> kib) {
    std::getline(meminfo, unit);
    if (name == "MemTotal:")
      figures.memory_total_bytes = kib * 1024;
    else if (name == "MemAvailable:")
      figures.memory_available_bytes = kib * 1024;
  }
  figures.disks = block_device_disks();
  std::ifstream uptime("/proc/uptime");
  double seconds = 0;
  if (uptime >> seconds && seconds > 0)
    figures.uptime_ms = static_cast<std::uint64_t>(seconds * 1000.0);
}

}  // namespace native

std::string_view platform_name() {
  return "linux";
}

std::string os_description() {
  struct utsname names {};
  if (::uname(&names) != 0)
    return "Linux";
  return std::string(names.sysname) + " " + names.release;
}

}  // namespace tarq::platform

#endif
