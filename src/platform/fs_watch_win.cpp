/*
 * Watches one folder through overlapped ReadDirectoryChangesW requests and turns the records the
 * system writes into FsEvent values. The constructor starts the first request; `read` waits for it
 * or for the stop event, parses the buffer and asks again before returning. One buffer and one
 * completion event serve a single request at a time, so a request must have completed or been
 * ended before the next starts or the buffer is freed. `cancel` only sets the stop event, which
 * `read` notices on its own thread.
 */
#ifdef _WIN32

#include <windows.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "platform/fs_watch_native.hpp"
#include "platform/path_text.hpp"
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
  // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS, and FILE_FLAG_OVERLAPPED
  // lets `read` wait for changes and the stop event together. Full sharing lets others still
  // write, rename and delete.
  directory_ = CreateFileW(
      folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
  if (directory_ == INVALID_HANDLE_VALUE)
    throw Error("watch " + path_text_lossy(folder) + ": " + system_message(GetLastError()));
  // Both are manual-reset events: stop_ stays set once cancelled, and request_changes resets
  // changed_ itself.
  changed_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::string step;
  if (changed_ == nullptr || stop_ == nullptr)
    step = "CreateEvent: ";
  else if (request_changes())
    return;
  // Read before CloseHandle can change it. A constructor that throws gets no destructor call, so
  // the handles are closed here.
  const DWORD code = GetLastError();
  for (void* handle : {changed_, stop_, directory_}) {
    if (handle != nullptr)
      CloseHandle(static_cast<HANDLE>(handle));
  }
  throw Error("watch " + path_text_lossy(folder) + ": " + step + system_message(code));
}

// Kept on the heap so that the OVERLAPPED stays at one address while the system uses it.
struct DirectoryChanges::Request {
  OVERLAPPED overlapped{};
};

DirectoryChanges::~DirectoryChanges() {
  // Must come before the handles and the buffer go, as the system may still be writing.
  end_request();
  CloseHandle(static_cast<HANDLE>(stop_));
  CloseHandle(static_cast<HANDLE>(changed_));
  CloseHandle(static_cast<HANDLE>(directory_));
}

bool DirectoryChanges::request_changes() {
  auto request = std::make_unique<Request>();
  request->overlapped.hEvent = static_cast<HANDLE>(changed_);
  ResetEvent(request->overlapped.hEvent);
  if (!ReadDirectoryChangesW(static_cast<HANDLE>(directory_), buffer_.data(), kBufferBytes, FALSE,
                             kNotifyFilter, nullptr, &request->overlapped, nullptr)) {
    return false;  // the folder went away
  }
  // Stored only once the request has started, so a null request_ means nothing is in flight and
  // `read` returns nullopt.
  request_ = std::move(request);
  return true;
}

void DirectoryChanges::end_request() {
  if (!request_)
    return;
  const auto directory = static_cast<HANDLE>(directory_);
  DWORD returned = 0;
  CancelIoEx(directory, &request_->overlapped);
  // CancelIoEx only asks for the end; this wait makes sure the system has finished with the buffer
  // and the OVERLAPPED.
  GetOverlappedResult(directory, &request_->overlapped, &returned, TRUE);
  request_.reset();
}

std::optional<std::vector<FsEvent>> DirectoryChanges::read() {
  if (!request_)
    return std::nullopt;
  const auto directory = static_cast<HANDLE>(directory_);
  const HANDLE waits[] = {static_cast<HANDLE>(changed_), static_cast<HANDLE>(stop_)};
  // The lowest signalled index wins, so a finished batch is still delivered when stop_ is set too.
  if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
    end_request();
    return std::nullopt;
  }
  DWORD returned = 0;
  const bool completed = GetOverlappedResult(directory, &request_->overlapped, &returned, FALSE);
  request_.reset();
  if (!completed)
    return std::nullopt;
  std::vector<FsEvent> events;
  // A zero count means the buffer overflowed: those changes are lost and nothing is reported.
  std::size_t offset = 0;
  while (returned > 0 && offset < returned) {
    // Copied out: the entries' alignment in the buffer is the system's business.
    FILE_NOTIFY_INFORMATION info;
    std::memcpy(&info, buffer_.data() + offset, offsetof(FILE_NOTIFY_INFORMATION, FileName));
    // FileNameLength counts bytes and the name has no terminator: 10 bytes make 5 characters.
    std::wstring name(info.FileNameLength / sizeof(wchar_t), L'\0');
    std::memcpy(name.data(), buffer_.data() + offset + offsetof(FILE_NOTIFY_INFORMATION, FileName),
                info.FileNameLength);
    events.push_back({change_of(info.Action), folder_ / name});
    if (info.NextEntryOffset == 0)
      break;
    offset += info.NextEntryOffset;
  }
  // Asked again before the events are handed on; a folder that is gone ends the next read.
  request_changes();
  return events;
}

void DirectoryChanges::cancel() {
  SetEvent(static_cast<HANDLE>(stop_));
}

}  // namespace tarq::platform::native

#endif
