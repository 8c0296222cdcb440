#include "support/host_platform.hpp"

#include <windows.h>

#include <vector>

#include "platform/path_text.hpp"

namespace tarq::test {
namespace {

// ntdll's NtSuspendProcess / NtResumeProcess: every thread of the process at once.
using ProcessCall = LONG(NTAPI*)(HANDLE);

void call_on_process(const char* name, long pid) {
  const auto call = reinterpret_cast<ProcessCall>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), name)));
  HANDLE process = ::OpenProcess(PROCESS_SUSPEND_RESUME, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr)
    return;
  if (call != nullptr)
    call(process);
  ::CloseHandle(process);
}

}  // namespace

bool on_windows() {
  return true;
}

std::string test_binary() {
  std::vector<wchar_t> path(32768);
  const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  return platform::path_text_lossy(std::filesystem::path(std::wstring(path.data(), length)));
}

bool process_exists(long pid) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr)
    return false;
  const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return running;
}

bool make_fifo(const std::filesystem::path&) {
  return false;
}

void stop_process(long pid) {
  call_on_process("NtSuspendProcess", pid);
}

void continue_process(long pid) {
  call_on_process("NtResumeProcess", pid);
}

// Another drive letter than `here`'s would be the other volume, but under Wine every drive
// is a folder of the same Linux file system, where a move is a rename.
std::optional<std::filesystem::path> other_volume(const std::filesystem::path&) {
  return std::nullopt;
}

bool data_folder_follows_environment() {
  return false;
}

bool interrupts_reach_children() {
  return false;
}

}  // namespace tarq::test
