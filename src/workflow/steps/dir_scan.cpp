#include "workflow/steps/dir_scan.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <system_error>
#include <vector>

#include "base/error.hpp"
#include "platform/path_text.hpp"
#include "util/name_filter.hpp"

namespace tarq::workflow::steps {
namespace fs = std::filesystem;
namespace {

// The listing of `folder`, or nullopt when it does not exist.
std::optional<fs::directory_iterator> open_listing(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator listing(folder, error);
  if (error == std::errc::no_such_file_or_directory)
    return std::nullopt;
  if (error)
    throw Error({"read_dir " + platform::path_text_lossy(folder), error.message()});
  return listing;
}

std::uint64_t unix_ms(fs::file_time_type time) {
  const auto since_epoch = std::chrono::file_clock::to_sys(time).time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// The file entry of a regular file, or nullopt when its details cannot be read or its
// path is not text (such a path written into a list would name a different file).
std::optional<nlohmann::json> file_entry(const fs::directory_entry& entry) {
  std::error_code error;
  const auto size = entry.file_size(error);
  if (error)
    return std::nullopt;
  const auto mtime = entry.last_write_time(error);
  if (error)
    return std::nullopt;
  auto path = platform::path_text(entry.path());
  if (!path)
    return std::nullopt;
  // Member by member: an initializer list would copy every value once more.
  nlohmann::json file(nlohmann::json::value_t::object);
  file["mtime_ms"] = unix_ms(mtime);
  // A listed entry's path ends in its own name, so the name needs no path parsing.
  file["name"] = platform::path_text(entry.path().filename()).value_or("");
  file["path"] = std::move(*path);
  file["size"] = static_cast<std::uint64_t>(size);
  return file;
}

}  // namespace

nlohmann::json scan_dir(const fs::path& folder, bool recursive, std::string_view filter) {
  auto files = nlohmann::json::array();
  // An explicit stack of open listings instead of recursion: a deep tree cannot exhaust
  // the thread's stack, and each folder's listing stays open while its subfolder is read.
  std::vector<fs::directory_iterator> listings;
  if (auto listing = open_listing(folder))
    listings.push_back(std::move(*listing));
  while (!listings.empty()) {
    auto& listing = listings.back();
    if (listing == fs::directory_iterator()) {
      listings.pop_back();
      continue;
    }
    const fs::directory_entry entry = *listing;
    std::error_code error;
    listing.increment(error);
    if (error)
      throw Error(error.message());

    // The listing usually knows each entry's own type (a link is a link, not what it
    // points to), so these checks ask the system only when it does not.
    const bool is_link = entry.is_symlink(error);
    if (error || is_link)
      continue;
    if (entry.is_directory(error)) {
      if (!recursive)
        continue;
      if (auto sub = open_listing(entry.path()))
        listings.push_back(std::move(*sub));
    } else if (!error && entry.is_regular_file(error) &&
               util::matches_name_filter(entry.path(), filter)) {
      if (auto file = file_entry(entry))
        files.push_back(std::move(*file));
    }
  }
  return files;
}

}  // namespace tarq::workflow::steps
