/*
 * Writes a file under a partial name and renames it to its target once the bytes are flushed, so
 * the target name does not show half-written content. The constructor clears stale partial files,
 * creates a new one and keeps its handle in handle_, which write() fills. commit() or
 * commit_unless_taken() then flushes, closes and renames, in that order, and sets committed_.
 * Failures are thrown as Error with the Windows message for the code.
 */
#ifdef _WIN32

#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <algorithm>
#include <string>

#include "base/error.hpp"
#include "platform/partial_file.hpp"
#include "platform/path_text.hpp"
#include "platform/windows_error.hpp"

namespace tarq::platform {
namespace {

// The eighth name collision in a row is thrown as an error instead of being retried.
constexpr int kCreateAttempts = 8;

HANDLE as_handle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

// A const rather than constexpr, since reinterpret_cast is not allowed in a constant expression.
const std::intptr_t kNoHandle = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);

// Sets a missing path and a taken name apart; other codes, such as access denied, become kIo.
ErrorKind kind_of(DWORD code) {
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
    return ErrorKind::kNotFound;
  if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS)
    return ErrorKind::kRefused;
  return ErrorKind::kIo;
}

// The string form of the SID this process runs as ("S-1-5-21-…"), empty when the token
// cannot be read.
std::wstring current_user_sid() {
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0)
    return {};
  DWORD size = 0;
  // This call is expected to fail: it only reports the size needed, as the SID behind TOKEN_USER
  // varies in length.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::wstring text;
  std::string buffer(size, '\0');
  LPWSTR sid_text = nullptr;
  if (size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) != 0 &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid_text) !=
          0) {
    text = sid_text;
    LocalFree(sid_text);
  }
  CloseHandle(token);
  return text;
}

// A protected DACL that grants the user this process runs as full access and nobody else
// anything. The user is named by its SID rather than by the owner-rights SID, which not every
// Windows implementation matches to the file's owner (the owner could then not even delete
// the file again).
class OwnerOnly {
 public:
  OwnerOnly() {
    attributes_.nLength = sizeof attributes_;
    attributes_.bInheritHandle = FALSE;
    // Stays null when the SID or the descriptor cannot be had; CreateFileW then applies default
    // security.
    attributes_.lpSecurityDescriptor = nullptr;
    const std::wstring user = current_user_sid();
    if (user.empty())
      return;
    // D:P blocks entries inherited from the directory; the single entry allows (A) full file
    // access (FA) to the SID.
    const std::wstring sddl = L"D:P(A;;FA;;;" + user + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                             &descriptor, nullptr)) {
      attributes_.lpSecurityDescriptor = descriptor;
    }
  }
  // LocalFree accepts null, so no check is needed when no descriptor was built.
  ~OwnerOnly() { LocalFree(attributes_.lpSecurityDescriptor); }
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;
  SECURITY_ATTRIBUTES* get() { return &attributes_; }

 private:
  SECURITY_ATTRIBUTES attributes_;
};

}  // namespace

PartialFile::PartialFile(std::filesystem::path target, ExistingTarget existing)
    : target_(std::move(target)), existing_(existing), handle_(kNoHandle) {
  remove_stale_partial_files(target_.parent_path());
  OwnerOnly security;
  for (int attempt = 0; handle_ == kNoHandle; ++attempt) {
    partial_ = partial_path_for(target_);
    // CREATE_NEW fails on an existing name, so a file already there is not overwritten. Share mode
    // 0 keeps others from opening this one until the handle closes.
    HANDLE file = CreateFileW(partial_.c_str(), GENERIC_WRITE, 0, security.get(), CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      if (code != ERROR_FILE_EXISTS || attempt + 1 == kCreateAttempts) {
        throw Error("create " + path_text_lossy(partial_) + ": " + system_message(code),
                    kind_of(code));
      }
      continue;
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
  }
}

void PartialFile::write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    // WriteFile takes a 32-bit length, so 2.5 GiB goes out as 1, 1 and 0.5 GiB.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (WriteFile(as_handle(handle_), bytes.data(), chunk, &written, nullptr) == 0) {
      throw Error("write " + path_text_lossy(partial_) + ": " + system_message(GetLastError()),
                  ErrorKind::kIo);
    }
    // Advances by the count written, not by chunk, so a short write resumes at the right byte.
    bytes = bytes.subspan(written);
  }
}

// Returns at once on a closed file, so a commit can be tried again after commit_unless_taken()
// returned false.
void PartialFile::flush_and_close() {
  if (handle_ == kNoHandle)
    return;
  if (FlushFileBuffers(as_handle(handle_)) == 0) {
    throw Error("write " + path_text_lossy(partial_) + ": " + system_message(GetLastError()),
                ErrorKind::kIo);
  }
  // Must precede the rename: the handle shares nothing, so moving the file while it is open would
  // fail.
  close_handle();
}

void PartialFile::commit() {
  flush_and_close();
  const DWORD flags = MOVEFILE_WRITE_THROUGH |
                      (existing_ == ExistingTarget::kReplace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (MoveFileExW(partial_.c_str(), target_.c_str(), flags) == 0) {
    const DWORD code = GetLastError();
    throw Error("rename " + path_text_lossy(partial_) + " to " + path_text_lossy(target_) + ": " +
                    system_message(code),
                kind_of(code));
  }
  committed_ = true;
}

// False means the name is taken; the partial file remains and another target can be tried.
// existing_ plays no part here.
bool PartialFile::commit_unless_taken(const std::filesystem::path& target) {
  flush_and_close();
  if (MoveFileExW(partial_.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) == 0) {
    const DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
      return false;
    throw Error("rename " + path_text_lossy(partial_) + " to " + path_text_lossy(target) + ": " +
                    system_message(code),
                kind_of(code));
  }
  committed_ = true;
  target_ = target;
  return true;
}

void PartialFile::close_handle() noexcept {
  if (handle_ != kNoHandle)
    CloseHandle(as_handle(std::exchange(handle_, kNoHandle)));
}

// Needs the handle closed first, as an unshared open file cannot be deleted. A failure is ignored.
void PartialFile::remove_partial() noexcept {
  DeleteFileW(partial_.c_str());
}

}  // namespace tarq::platform

#endif  // _WIN32
