#ifndef _WIN32

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/error.hpp"
#include "platform/durable_file.hpp"

namespace tarq::platform {
namespace {

std::string system_reason() {
  return std::strerror(errno);
}

std::filesystem::path temporary_sibling(const std::filesystem::path& path) {
  static std::atomic<unsigned> counter{0};
  auto name = path.filename().string();
  name += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
  return path.parent_path() / name;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR)
        continue;
      throw Error(system_reason());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void replace_file_durably(const std::filesystem::path& path, std::string_view bytes) {
  const auto temporary = temporary_sibling(path);
  Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.get() < 0)
    throw Error("create " + temporary.string() + ": " + system_reason());
  try {
    with_context("write " + temporary.string(), [&] {
      write_all(fd.get(), bytes);
      if (::fsync(fd.get()) != 0)
        throw Error(system_reason());
    });
    if (::close(fd.release()) != 0)
      throw Error("close " + temporary.string() + ": " + system_reason());
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
      throw Error("rename " + temporary.string() + " to " + path.string() + ": " + system_reason());
    }
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  // Make the rename itself durable; a failure here leaves a complete file either way.
  const auto parent = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  Fd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0)
    ::fsync(dir.get());
}

}  // namespace tarq::platform

#endif
