#ifndef _WIN32

#include <cstdlib>

#include "base/error.hpp"
#include "platform/data_dir.hpp"

namespace tarq::platform {
namespace {

const char* non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

std::filesystem::path data_dir() {
  if (const char* xdg = non_empty_env("XDG_DATA_HOME");
      xdg != nullptr && std::filesystem::path(xdg).is_absolute()) {
    return std::filesystem::path(xdg) / "TARQ";
  }
  if (const char* home = non_empty_env("HOME")) {
    return std::filesystem::path(home) / ".local" / "share" / "TARQ";
  }
  throw Error("no local data dir");
}

std::filesystem::path user_profile_dir() {
  if (const char* home = non_empty_env("HOME"))
    return home;
  throw Error("no home dir");
}

}  // namespace tarq::platform

#endif
