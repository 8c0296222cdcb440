#ifdef _WIN32

#include <windows.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "base/error.hpp"
#include "platform/fs_watch_native.hpp"
#include "platform/windows_error.hpp"

namespace tarq::platform::native {
namespace {

constexpr DWORD kBufferBytes = 64 * 1024;
constexpr DWORD kNotifyFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                                FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION;

FsChange change_of(DWORD action) {
  switch (action) {
    case FILE_ACTION_ADDED:
      return FsChange::created;
    case FILE_ACTION_REMOVED:
      return FsChange::removed;
    case FILE_ACTION_MODIFIED:
    case FILE_ACTION_RENAMED_OLD_NAME:
    case FILE_ACTION_RENAMED_NEW_NAME:
      return FsChange::modified;
    default:
      return FsChange::other;
  }
}

}  // namespace

DirectoryChanges::DirectoryChanges(const std::filesystem::path& folder)
    : folder_(folder), buffer_(kBufferBytes) {
  directory_ = CreateFileW(
      folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
  if (directory_ == INVALID_HANDLE_VALUE)
    throw Error("watch " + folder.string() + ": " + system_message(GetLastError()));
  changed_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (changed_ == nullptr || stop_ == nullptr) {
    const DWORD code = GetLastError();
    if (changed_ != nullptr)
      CloseHandle(static_cast<HANDLE>(changed_));
    if (stop_ != nullptr)
      CloseHandle(static_cast<HANDLE>(stop_));
    CloseHandle(static_cast<HANDLE>(directory_));
    throw Error("watch " + folder.string() + ": CreateEvent: " + system_message(code));
  }
}

DirectoryChanges::~DirectoryChanges() {
  CloseHandle(static_cast<HANDLE>(stop_));
  CloseHandle(static_cast<HANDLE>(changed_));
  CloseHandle(static_cast<HANDLE>(directory_));
}

std::optional<std::vector<FsEvent>> DirectoryChanges::read() {
  const auto directory = static_cast<HANDLE>(directory_);
  OVERLAPPED overlapped{};
  overlapped.hEvent = static_cast<HANDLE>(changed_);
  ResetEvent(overlapped.hEvent);
  if (!ReadDirectoryChangesW(directory, buffer_.data(), kBufferBytes, FALSE, kNotifyFilter, nullptr,
                             &overlapped, nullptr)) {
    return std::nullopt;  // the folder went away
  }
  const HANDLE waits[] = {overlapped.hEvent, static_cast<HANDLE>(stop_)};
  const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
  DWORD returned = 0;
  if (woken != WAIT_OBJECT_0) {
    CancelIoEx(directory, &overlapped);
    GetOverlappedResult(directory, &overlapped, &returned, TRUE);
    return std::nullopt;
  }
  if (!GetOverlappedResult(directory, &overlapped, &returned, FALSE))
    return std::nullopt;
  std::vector<FsEvent> events;
  // A zero count means the buffer overflowed: those changes are lost and nothing is reported.
  std::size_t offset = 0;
  while (returned > 0 && offset < returned) {
    // Copied out: the entries' alignment in the buffer is the system's business.
    FILE_NOTIFY_INFORMATION info;
    std::memcpy(&info, buffer_.data() + offset, offsetof(FILE_NOTIFY_INFORMATION, FileName));
    std::wstring name(info.FileNameLength / sizeof(wchar_t), L'\0');
    std::memcpy(name.data(), buffer_.data() + offset + offsetof(FILE_NOTIFY_INFORMATION, FileName),
                info.FileNameLength);
    events.push_back({change_of(info.Action), folder_ / name});
    if (info.NextEntryOffset == 0)
      break;
    offset += info.NextEntryOffset;
  }
  return events;
}

void DirectoryChanges::cancel() {
  SetEvent(static_cast<HANDLE>(stop_));
}

}  // namespace tarq::platform::native

#endif
