/*
 * Reads a file through a POSIX descriptor. The constructor stamps its size and modification time,
 * read() counts bytes towards that size, and the read that reaches it takes a second stamp to
 * compare.
 */
#ifndef _WIN32

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/error.hpp"
#include "platform/steady_file.hpp"

namespace tarq::platform {
namespace {

[[noreturn]] void fail_system(int code) {
  throw Error(std::strerror(code), code == ENOENT ? ErrorKind::kNotFound : ErrorKind::kIo);
}

}  // namespace

SteadyFileReader::SteadyFileReader(const std::filesystem::path& path)
    : handle_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  if (handle_ < 0)
    fail_system(errno);
  try {
    // The destructor does not run when a constructor throws, so the descriptor is closed here.
    opened_ = stamp();
  } catch (...) {
    ::close(static_cast<int>(handle_));
    throw;
  }
  size_ = opened_.size;
}

SteadyFileReader::~SteadyFileReader() {
  ::close(static_cast<int>(handle_));
}

SteadyFileReader::Stamp SteadyFileReader::stamp() const {
  struct stat status {};
  if (::fstat(static_cast<int>(handle_), &status) != 0)
    fail_system(errno);
  // open() accepts a directory for reading, so it is turned away here.
  if (S_ISDIR(status.st_mode))
    fail_system(EISDIR);
  return {static_cast<std::uint64_t>(status.st_size),
          std::int64_t{status.st_mtim.tv_sec} * 1'000'000'000 + status.st_mtim.tv_nsec};
}

std::size_t SteadyFileReader::read(std::span<std::uint8_t> out) {
  // Never asks past the opening size: with size 10 and position 8, a 4-byte buffer gets at most 2
  // bytes.
  const std::size_t wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - position_));
  if (wanted == 0)
    return 0;
  ssize_t n;
  // A signal can interrupt the call before it has read a byte; the read is then repeated.
  do {
    n = ::read(static_cast<int>(handle_), out.data(), wanted);
  } while (n < 0 && errno == EINTR);
  if (n < 0)
    fail_system(errno);
  if (n == 0)
    fail_changed();  // shorter than when it was opened
  position_ += static_cast<std::uint64_t>(n);
  if (position_ == size_ && stamp() != opened_)
    fail_changed();
  return static_cast<std::size_t>(n);
}

}  // namespace tarq::platform

#endif  // _WIN32
