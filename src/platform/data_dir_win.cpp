#ifdef _WIN32

#include <windows.h>

#include <shlobj.h>

#include "base/error.hpp"
#include "platform/data_dir.hpp"

namespace tarq::platform {
namespace {

bool known_folder(REFKNOWNFOLDERID id, std::filesystem::path& out) {
  PWSTR raw = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &raw);
  const bool ok = SUCCEEDED(hr) && raw != nullptr;
  if (ok)
    out = std::filesystem::path(raw);
  CoTaskMemFree(raw);
  return ok;
}

}  // namespace

std::filesystem::path data_dir() {
  std::filesystem::path base;
  if (!known_folder(FOLDERID_LocalAppData, base))
    throw Error("no local data dir");
  return base / "TARQ";
}

std::filesystem::path user_profile_dir() {
  std::filesystem::path base;
  if (!known_folder(FOLDERID_Profile, base))
    throw Error("no home dir");
  return base;
}

}  // namespace tarq::platform

#endif
