#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>

namespace tarq::platform {

// What committing a partial file does to a file already at its target.
enum class ExistingTarget {
  kKeep,     // never replace it: the commit fails and the partial file is removed
  kReplace,  // replace it atomically
};

// A file written beside its target under a name that shows what it is
// (".<name>.partial-<random>", readable and writable by its owner only) and moved onto the
// target only once complete and flushed to the disk, so that a crash or a failure leaves
// at most a partial file and never a truncated target. Destroying it uncommitted removes
// the partial file. Blocking; one thread at a time.
class PartialFile {
 public:
  // Creates the partial file in the target's folder, which must exist, after removing
  // partial files there that are older than a day. Throws "create <partial>: <reason>".
  PartialFile(std::filesystem::path target, ExistingTarget existing);
  ~PartialFile();
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  const std::filesystem::path& target() const { return target_; }
  const std::filesystem::path& partial_path() const { return partial_; }

  // Appends `bytes`. Throws "write <partial>: <reason>".
  void write(std::span<const std::uint8_t> bytes);

  // Flushes the file to the disk and renames it onto the target. Throws
  // "rename <partial> to <target>: <reason>" (for kKeep and an existing target the reason is
  // the system's "File exists") after removing the partial file.
  void commit();

  // Like commit(), but onto `target` instead of the target given at creation, and never
  // replacing anything there (a link included). Returns false when `target` is taken; the
  // partial file then stays, flushed, for a try with another name. Throws
  // "rename <partial> to <target>: <reason>" for any other failure.
  bool commit_unless_taken(const std::filesystem::path& target);

 private:
  // Flushes the file to the disk and closes it (once; later calls do nothing).
  void flush_and_close();
  void close_handle() noexcept;
  void remove_partial() noexcept;

  std::filesystem::path target_;
  std::filesystem::path partial_;
  ExistingTarget existing_;
  std::intptr_t handle_;  // a file descriptor or a HANDLE, per platform
  bool committed_ = false;
};

// A fresh partial-file path beside `target` (its random part differs call by call).
std::filesystem::path partial_path_for(const std::filesystem::path& target);

// Whether `name` is the name of a partial file.
bool is_partial_file_name(const std::filesystem::path& name);

// Removes the partial files directly in `folder` last written more than `max_age` ago
// (left behind by a crash); anything that cannot be removed is left alone.
void remove_stale_partial_files(const std::filesystem::path& folder,
                                std::chrono::seconds max_age = std::chrono::hours(24));

}  // namespace tarq::platform
