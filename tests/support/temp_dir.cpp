/*
 * Gives tests a private folder that lives as long as its object, plus small helpers that write,
 * read and list files and throw on failure.
 */
#include "support/temp_dir.hpp"

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

#include "platform/path_text.hpp"

namespace tarq::test {

TempDir::TempDir() {
  // A random name that create_directory claims atomically: it reports an existing folder
  // instead of reusing it, so two tests never share one.
  std::random_device random;
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("tarq-test-" + std::to_string(random()));
    // False means the name is taken, so another is tried, up to 100 times; other errors, such as a
    // missing base folder, throw at once.
    if (std::filesystem::create_directory(candidate)) {
      path_ = std::move(candidate);
      return;
    }
  }
  throw std::runtime_error("create a temporary folder under " + platform::path_text_lossy(base));
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void write_text(const std::filesystem::path& path, std::string_view content) {
  if (path.has_parent_path())
    std::filesystem::create_directories(path.parent_path());
  // Binary mode keeps line endings as given on Windows, so read_text() returns the same bytes.
  std::ofstream out(path, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out)
    throw std::runtime_error("write " + platform::path_text_lossy(path));
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("read " + platform::path_text_lossy(path));
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(platform::path_text_lossy(entry.path().filename()));
  // Directory iteration has no specified order; sorting lets tests compare against a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tarq::test
