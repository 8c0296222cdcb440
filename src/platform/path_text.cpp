/*
 * Builds paths from char8_t strings, which std::filesystem reads as UTF-8 on each platform, and
 * turns path_text()'s nullopt into an exception.
 */
#include "platform/path_text.hpp"

#include "base/error.hpp"

namespace tarq::platform {

std::filesystem::path path_from_text(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_text_or_throw(const std::filesystem::path& path) {
  auto text = path_text(path);
  if (!text)
    throw Error("path contains invalid UTF-8 characters");
  return std::move(*text);
}

}  // namespace tarq::platform
