#pragma once

#include <filesystem>

namespace tarq::platform {

// What happened to an entry, as the operating system reports it. Renames count as
// modifications of both names; `other` covers access and close notices.
enum class FsChange { created, modified, removed, other };

struct FsEvent {
  FsChange change;
  std::filesystem::path path;
};

}  // namespace tarq::platform
