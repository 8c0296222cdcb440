#ifdef _WIN32

#include <windows.h>

#include <string>

#include "platform/system_info.hpp"
#include "platform/system_info_native.hpp"

namespace tarq::platform {
namespace {

std::uint64_t ticks_of(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The fixed drives, A: to Z:, in letter order. Removable, network and optical drives are
// left out: they are not the machine's own disks and may not answer at once.
std::vector<DiskSpace> fixed_drives() {
  std::vector<DiskSpace> disks;
  const DWORD letters = GetLogicalDrives();
  for (int index = 0; index < 26; ++index) {
    if ((letters & (1u << index)) == 0)
      continue;
    const wchar_t root[] = {static_cast<wchar_t>(L'A' + index), L':', L'\\', L'\0'};
    if (GetDriveTypeW(root) != DRIVE_FIXED)
      continue;
    ULARGE_INTEGER available{}, total{};
    if (!GetDiskFreeSpaceExW(root, &available, &total, nullptr))
      continue;
    DiskSpace disk;
    disk.root = std::string{static_cast<char>('A' + index), ':', '\\'};
    disk.free_bytes = available.QuadPart;
    disk.total_bytes = total.QuadPart;
    disks.push_back(std::move(disk));
  }
  return disks;
}

// GetVersionEx reports what the program's manifest claims to support; RtlGetVersion tells
// the truth, so it is looked up in ntdll.
bool real_version(OSVERSIONINFOW& info) {
  using RtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr)
    return false;
  const auto get_version = reinterpret_cast<RtlGetVersion>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  info = {};
  info.dwOSVersionInfoSize = sizeof info;
  return get_version != nullptr && get_version(&info) == 0;
}

}  // namespace

namespace native {

std::optional<CpuTimes> cpu_times() {
  FILETIME idle{}, kernel{}, user{};
  if (!GetSystemTimes(&idle, &kernel, &user))
    return std::nullopt;
  // Kernel time includes the idle time.
  CpuTimes times;
  times.total = ticks_of(kernel) + ticks_of(user);
  times.busy = times.total - ticks_of(idle);
  return times;
}

void measure_memory_disks_uptime(SystemFigures& figures) {
  MEMORYSTATUSEX memory{};
  memory.dwLength = sizeof memory;
  if (GlobalMemoryStatusEx(&memory)) {
    figures.memory_total_bytes = memory.ullTotalPhys;
    figures.memory_available_bytes = memory.ullAvailPhys;
  }
  figures.disks = fixed_drives();
  figures.uptime_ms = GetTickCount64();
}

}  // namespace native

std::string_view platform_name() {
  return "windows";
}

std::string os_description() {
  OSVERSIONINFOW info{};
  if (!real_version(info))
    return "Windows";
  return "Windows " + std::to_string(info.dwMajorVersion) + " (" +
         std::to_string(info.dwBuildNumber) + ")";
}

}  // namespace tarq::platform

#endif
