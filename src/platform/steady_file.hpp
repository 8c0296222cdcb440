#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

namespace tarq::platform {

// A file read once from start to end for sending. Its size and modification time are taken
// when it is opened; if either differs when the last byte is read, or the file ends early,
// the read fails with "changed while sending" rather than hand on a torn copy. Blocking;
// one thread at a time.
class SteadyFileReader {
 public:
  // Throws `Error` with the system's reason ("No such file or directory").
  explicit SteadyFileReader(const std::filesystem::path& path);
  ~SteadyFileReader();
  SteadyFileReader(const SteadyFileReader&) = delete;
  SteadyFileReader& operator=(const SteadyFileReader&) = delete;

  // The size when the file was opened: the number of bytes the reader yields.
  std::uint64_t size() const { return size_; }

  // Reads the next bytes into `out` and returns how many; 0 once size() bytes were read.
  std::size_t read(std::span<std::uint8_t> out);

 private:
  struct Stamp {
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // in the platform's own unit
    bool operator==(const Stamp&) const = default;
  };
  Stamp stamp() const;
  [[noreturn]] void fail_changed() const;

  std::intptr_t handle_;  // a file descriptor or a HANDLE, per platform
  Stamp opened_;
  std::uint64_t size_ = 0;
  std::uint64_t position_ = 0;
};

}  // namespace tarq::platform
