#include "support/host_platform.hpp"

#include <windows.h>

#include <boost/system/error_code.hpp>

#include <memory>
#include <vector>

#include "platform/path_text.hpp"
#include "platform/windows_error.hpp"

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

bool under_wine() {
  // Wine's ntdll has an export of its own for its version.
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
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

bool make_symlink(const std::filesystem::path&, const std::filesystem::path&, bool) {
  // The C++ library on Windows neither makes nor recognises links, and Wine's links are POSIX
  // links that its own file calls follow, so a link case would test neither system.
  return false;
}

std::filesystem::path name_not_text(std::string_view before, std::string_view after) {
  std::wstring name(before.begin(), before.end());
  name += L'\xD800';
  name.append(after.begin(), after.end());
  return name;
}

std::shared_ptr<void> hold_unshared(const std::filesystem::path& path) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return nullptr;
  return std::shared_ptr<void>(file, [](void* handle) { ::CloseHandle(handle); });
}

std::string system_text(SystemFailure failure) {
  switch (failure) {
    case SystemFailure::kMissingFile:
      return platform::system_message(ERROR_FILE_NOT_FOUND);
    case SystemFailure::kMissingFolder:
      return platform::system_message(ERROR_PATH_NOT_FOUND);
    case SystemFailure::kFileExists:
      return platform::system_message(ERROR_ALREADY_EXISTS);
    case SystemFailure::kIsAFolder:
      return platform::system_message(ERROR_ACCESS_DENIED);
    case SystemFailure::kAddressInUse:
      return boost::system::error_code(WSAEADDRINUSE, boost::system::system_category()).message();
    case SystemFailure::kNoProgramThere:
      return boost::system::error_code(ERROR_PATH_NOT_FOUND, boost::system::system_category())
          .message();
  }
  return {};
}

}  // namespace tarq::test
