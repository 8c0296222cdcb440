#include "util/file_io.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "base/error.hpp"
#include "platform/durable_file.hpp"
#include "platform/path_text.hpp"

namespace tarq::util {

std::string read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (!error && !std::filesystem::is_regular_file(status))
    throw Error("not a regular file");
  // Opened by the path itself, not its narrow text: on Windows that text would be read in
  // the ANSI code page and a non-ASCII name would not be found.
  std::ifstream file(path, std::ios::binary);
  if (!file)
    throw Error(std::strerror(errno));
  std::string content;
  char buffer[64 * 1024];
  while (true) {
    file.read(buffer, sizeof buffer);
    const auto n = static_cast<std::size_t>(file.gcount());
    if (n > max_bytes - content.size()) {
      throw Error("larger than " + std::to_string(max_bytes) + " bytes");
    }
    content.append(buffer, n);
    if (n < sizeof buffer) {
      if (file.bad())
        throw Error(std::strerror(errno));
      break;
    }
  }
  return content;
}

void write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  const auto parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec)
      throw Error("create " + platform::path_text_lossy(parent) + ": " + ec.message());
  }
  platform::replace_file_durably(path, bytes);
}

}  // namespace tarq::util
