#include "platform/file_name.hpp"

#include "platform/path_text.hpp"

namespace tarq::platform {

std::optional<std::string> file_name_text(const std::filesystem::path& path) {
  // Trailing separators and "." components do not name anything, so the name is the
  // last component that is neither.
  std::filesystem::path last;
  for (const auto& component : path) {
    if (!component.empty() && component != ".")
      last = component;
  }
  if (last.empty() || last == ".." || last == path.root_directory() || last == path.root_name()) {
    return std::nullopt;
  }
  return path_text(last);
}

}  // namespace tarq::platform
