#include "workflow/steps/file_ops.hpp"

#include <string>
#include <system_error>

#include "base/error.hpp"
#include "platform/file_copy.hpp"
#include "platform/path_text.hpp"

namespace tarq::workflow::steps {
namespace fs = std::filesystem;

void create_folders(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error)
    throw Error(error.message());
}

std::uint64_t copy_contents(const fs::path& from, const fs::path& to) {
  std::error_code error;
  platform::copy_file_replacing(from, to, error);
  if (error)
    throw Error(error.message());
  const auto bytes = fs::file_size(to, error);
  if (error)
    throw Error(error.message());
  return bytes;
}

void prepare_destination(const fs::path& to, bool overwrite, std::string_view existing_message) {
  if (to.has_parent_path()) {
    const auto parent = to.parent_path();
    with_context("mkdir -p " + platform::path_text_lossy(parent), [&] { create_folders(parent); });
  }
  if (!overwrite) {
    // Only a readable status counts as "exists"; an unreadable one lets the copy decide.
    std::error_code error;
    const auto status = fs::status(to, error);
    if (!error && fs::exists(status)) {
      throw Error(std::string(existing_message) + " " + platform::path_text_lossy(to) +
                  " exists and overwrite=false");
    }
  }
}

std::uint64_t copy_one(const fs::path& from, const fs::path& to, bool overwrite) {
  prepare_destination(to, overwrite, "destination");
  return with_context(
      "copy " + platform::path_text_lossy(from) + " -> " + platform::path_text_lossy(to),
      [&] { return copy_contents(from, to); });
}

std::uint64_t move_one(const fs::path& from, const fs::path& to, bool overwrite) {
  prepare_destination(to, overwrite, "destination");
  std::error_code error;
  const auto size = fs::file_size(from, error);
  if (error)
    throw Error({"stat " + platform::path_text_lossy(from), error.message()});

  fs::rename(from, to, error);
  if (!error)
    return size;

  // Any failed rename (another volume, a locked file, a folder in the way) falls back to
  // copy and remove, so the rename's reason travels with a failing copy.
  const auto rename_reason = error.message();
  with_context("cross-fs fallback copy " + platform::path_text_lossy(from) + " -> " +
                   platform::path_text_lossy(to) + ": " + rename_reason,
               [&] { copy_contents(from, to); });
  fs::remove(from, error);
  if (error)
    throw Error(
        {"remove source " + platform::path_text_lossy(from) + " after copy", error.message()});
  return size;
}

}  // namespace tarq::workflow::steps
