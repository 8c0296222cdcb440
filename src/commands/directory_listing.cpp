/*
 * Answers a folder browser with a JSON object of path, parent and entries. A request without a
 * path gets the starting points, any other the contents of that folder, and both go through
 * `entries_json` so the rows look the same. An item that cannot be described is left out, while a
 * failure to open or walk the folder fails the whole request.
 */
#include "commands/directory_listing.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "base/error.hpp"
#include "commands/command_args.hpp"
#include "platform/drive_roots.hpp"
#include "platform/folder_kind.hpp"
#include "platform/path_text.hpp"

namespace tarq::commands {
namespace fs = std::filesystem;
namespace {

using nlohmann::json;

struct Entry {
  std::string name;
  bool is_dir = false;
  std::string full_path;
};

json entries_json(const std::vector<Entry>& entries) {
  // An explicit array, so that an empty folder answers [] and not null.
  auto rows = json::array();
  for (const auto& entry : entries)
    rows.push_back(
        {{"name", entry.name}, {"is_dir", entry.is_dir}, {"full_path", entry.full_path}});
  return rows;
}

// The entry of one listed item, or nullopt for dotfiles, entries whose type cannot be read
// and names that are not text (such a name would not lead back to the file).
std::optional<Entry> read_entry(const fs::directory_entry& item) {
  auto name = platform::path_text(item.path().filename());
  if (!name || name->starts_with('.'))
    return std::nullopt;
  auto full_path = platform::path_text(item.path());
  if (!full_path)
    return std::nullopt;
  std::error_code error;
  const bool is_dir = platform::is_plain_folder(item.path(), error);
  if (error)
    return std::nullopt;
  return Entry{std::move(*name), is_dir, std::move(*full_path)};
}

json list_folder(const std::string& path) {
  const auto fail = [&path](const std::error_code& error) {
    // Two chain messages, read as "read_dir /data/in: Permission denied" once joined.
    return Error({"read_dir " + path, error.message()}, ErrorKind::kIo);
  };
  std::error_code error;
  fs::directory_iterator listing(platform::path_from_text(path), error);
  if (error)
    throw fail(error);
  std::vector<Entry> entries;
  // On failure `increment` sets `error` and turns the iterator into the end one, so the loop
  // simply stops. Only the check after it tells a broken walk from a complete one.
  for (; listing != fs::directory_iterator(); listing.increment(error)) {
    if (auto entry = read_entry(*listing))
      entries.push_back(std::move(*entry));
  }
  if (error)
    throw fail(error);
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    // false sorts before true, so the negation puts folders first. Names compare by byte value:
    // "Zoo" comes before "apple".
    return std::tuple(!a.is_dir, a.name) < std::tuple(!b.is_dir, b.name);
  });
  // "/data/in/" names the same folder as "/data/in": its parent is "/data".
  fs::path given(path);
  // "/" has no filename either, but no relative path, so a bare root is kept as it is.
  if (!given.has_filename() && given.has_relative_path())
    given = given.parent_path();
  json parent = nullptr;
  // "/data" gets the parent "/"; "/" itself and a single relative name such as "data" get null.
  if (given.has_relative_path() && given.has_parent_path()) {
    if (auto text = platform::path_text(given.parent_path()))
      parent = std::move(*text);
  }
  return {{"path", path}, {"parent", std::move(parent)}, {"entries", entries_json(entries)}};
}

bool is_folder(const fs::path& path) {
  std::error_code error;
  // The error_code overload makes a missing or unreadable path answer false instead of throwing.
  return fs::is_directory(path, error);
}

json starting_points(const std::optional<fs::path>& profile_dir) {
  std::vector<Entry> entries;
  if (profile_dir) {
    const std::pair<const char*, fs::path> places[] = {{"Home", *profile_dir},
                                                       {"Desktop", *profile_dir / "Desktop"},
                                                       {"Documents", *profile_dir / "Documents"},
                                                       {"Downloads", *profile_dir / "Downloads"}};
    for (const auto& [name, path] : places) {
      auto text = platform::path_text(path);
      // Places that do not exist in this profile are left out.
      if (text && is_folder(path))
        entries.push_back({name, true, std::move(*text)});
    }
  }
  // The letter C gives the name "C: drive" and the path "C:\". Drives are listed without the
  // folder check used above.
  for (const char letter : platform::drive_letters())
    entries.push_back({std::string(1, letter) + ": drive", true, std::string(1, letter) + ":\\"});
  return {{"path", ""}, {"parent", nullptr}, {"entries", entries_json(entries)}};
}

}  // namespace

json list_directory_command(const std::optional<fs::path>& profile_dir, const json& args) {
  const auto path = string_arg(args, "path");
  // A path that is not a JSON string counts as missing, so it leads to the starting points too,
  // not to an error.
  if (!path || path->empty())
    return starting_points(profile_dir);
  return list_folder(*path);
}

}  // namespace tarq::commands
