#include "util/file_io.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/error.hpp"
#include "platform/durable_file.hpp"

namespace tarq::util {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::string read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (!error && !std::filesystem::is_regular_file(status))
    throw Error("not a regular file");
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.string().c_str(), "rb"));
  if (!file)
    throw Error(std::strerror(errno));
  std::string content;
  char buffer[64 * 1024];
  while (true) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
    if (n > max_bytes - content.size()) {
      throw Error("larger than " + std::to_string(max_bytes) + " bytes");
    }
    content.append(buffer, n);
    if (n < sizeof buffer) {
      if (std::ferror(file.get()))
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
      throw Error("create " + parent.string() + ": " + ec.message());
  }
  platform::replace_file_durably(path, bytes);
}

}  // namespace tarq::util
