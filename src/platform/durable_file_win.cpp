#ifdef _WIN32

#include <windows.h>

#include <atomic>
#include <string>

#include "base/error.hpp"
#include "platform/durable_file.hpp"
#include "platform/windows_error.hpp"

namespace tarq::platform {
namespace {

std::string last_error_text() {
  return system_message(GetLastError());
}

}  // namespace

void replace_file_durably(const std::filesystem::path& path, std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  auto temporary = path;
  temporary +=
      L".tmp." + std::to_wstring(GetCurrentProcessId()) + L"." + std::to_wstring(counter++);
  HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    throw Error("create " + temporary.string() + ": " + last_error_text());
  }
  bool ok = true;
  std::string failure;
  while (ok && !bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    ok = WriteFile(file, bytes.data(), chunk, &written, nullptr) != 0;
    if (ok)
      bytes.remove_prefix(written);
  }
  if (ok)
    ok = FlushFileBuffers(file) != 0;
  if (!ok)
    failure = "write " + temporary.string() + ": " + last_error_text();
  CloseHandle(file);
  if (ok && MoveFileExW(temporary.c_str(), path.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
    ok = false;
    failure = "rename " + temporary.string() + " to " + path.string() + ": " + last_error_text();
  }
  if (!ok) {
    DeleteFileW(temporary.c_str());
    throw Error(failure);
  }
}

}  // namespace tarq::platform

#endif
