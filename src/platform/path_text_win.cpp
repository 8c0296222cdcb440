/*
 * Converts native UTF-16 names to UTF-8, strictly in path_text() and with replacement characters
 * in path_text_lossy().
 */
#ifdef _WIN32

#include <string_view>

#include "platform/path_text.hpp"
#include "platform/wide_text.hpp"

namespace tarq::platform {

std::optional<std::string> path_text(const std::filesystem::path& path) {
  return utf8_from_wide(path.native());
}

std::string path_text_lossy(const std::filesystem::path& path) {
  return utf8_from_wide_lossy(path.native());
}

}  // namespace tarq::platform

#endif
