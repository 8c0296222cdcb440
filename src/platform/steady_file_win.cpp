/*
 * Reads a file through a Win32 handle kept as an integer. The constructor stamps its size and last
 * write time, read() advances a position towards that size, and the read that reaches it compares
 * a fresh stamp with the first.
 */
#ifdef _WIN32

#include <windows.h>

#include <algorithm>

#include "base/error.hpp"
#include "platform/steady_file.hpp"
#include "platform/windows_error.hpp"

namespace tarq::platform {
namespace {

HANDLE as_handle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

[[noreturn]] void fail_system(DWORD code) {
  const bool missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
  throw Error(system_message(code), missing ? ErrorKind::kNotFound : ErrorKind::kIo);
}

}  // namespace

SteadyFileReader::SteadyFileReader(const std::filesystem::path& path) {
  // Others may go on reading, writing or renaming it: a change is noticed, not prevented.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    fail_system(GetLastError());
  handle_ = reinterpret_cast<std::intptr_t>(file);
  // A throwing constructor never reaches the destructor, so the handle must be closed here.
  try {
    opened_ = stamp();
  } catch (...) {
    CloseHandle(file);
    throw;
  }
  size_ = opened_.size;
}

SteadyFileReader::~SteadyFileReader() {
  CloseHandle(as_handle(handle_));
}

SteadyFileReader::Stamp SteadyFileReader::stamp() const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(as_handle(handle_), &info) == 0)
    fail_system(GetLastError());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    fail_system(ERROR_DIRECTORY);
  // Windows splits both values into 32-bit halves: a size with high 1 and low 5 is 4,294,967,301
  // bytes.
  return {(std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow,
          static_cast<std::int64_t>((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                    info.ftLastWriteTime.dwLowDateTime)};
}

std::size_t SteadyFileReader::read(std::span<std::uint8_t> out) {
  // ReadFile counts in a DWORD, so one call is capped at 1 GiB, which keeps the cast from
  // truncating. A 3 GiB buffer is therefore filled only in part, and the caller goes by the
  // returned count.
  const auto wanted = static_cast<DWORD>(
      std::min<std::uint64_t>({out.size(), size_ - position_, std::uint64_t{1} << 30}));
  if (wanted == 0)
    return 0;
  DWORD n = 0;
  if (ReadFile(as_handle(handle_), out.data(), wanted, &n, nullptr) == 0)
    fail_system(GetLastError());
  if (n == 0)
    fail_changed();  // shorter than when it was opened
  position_ += n;
  // The stamp comes from the open handle, so it still describes the same file after a rename.
  if (position_ == size_ && stamp() != opened_)
    fail_changed();
  return n;
}

}  // namespace tarq::platform

#endif  // _WIN32
