/*
 * Holds the part of partial files that is the same on every platform: building their names,
 * recognising them, and removing them when stale or uncommitted. Naming and recognition share one
 * marker, so a change to the name format must keep is_partial_file_name true for it, or leftovers
 * would no longer be cleaned up.
 */
#include "platform/partial_file.hpp"

#include <random>
#include <string>
#include <system_error>

namespace tarq::platform {
namespace {

constexpr char8_t kMarker[] = u8".partial-";
// Room for the dot, the marker and the suffix within the usual 255-character name limit.
constexpr std::size_t kMaxKeptName = 200;

}  // namespace

PartialFile::~PartialFile() {
  // Closed first, since Windows may refuse to delete a file that is still open.
  close_handle();
  if (!committed_)
    remove_partial();
}

// The suffix only has to make a name unused; creation is exclusive and retried on a clash.
std::filesystem::path partial_path_for(const std::filesystem::path& target) {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  std::u8string name = target.filename().u8string();
  // A 300-byte name is cut to 200, which makes 1 + 200 + 9 + 16 = 226 bytes in all.
  if (name.size() > kMaxKeptName)
    name.resize(kMaxKeptName);
  char suffix[17];
  static constexpr char kDigits[] = "0123456789abcdef";
  std::uint64_t value = generator();
  // Fills from the last digit back, four bits at a time: 0x2a gives fourteen zeros, then "2a".
  for (int i = 15; i >= 0; --i, value >>= 4)
    suffix[i] = kDigits[value & 0xf];
  suffix[16] = '\0';
  std::u8string partial = u8"." + name + kMarker;
  partial.append(suffix, suffix + 16);
  return target.parent_path() / std::filesystem::path(partial);
}

bool is_partial_file_name(const std::filesystem::path& name) {
  const std::u8string text = name.filename().u8string();
  return text.size() > 1 && text.front() == u8'.' && text.find(kMarker) != std::u8string::npos;
}

void remove_stale_partial_files(const std::filesystem::path& folder, std::chrono::seconds max_age) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const auto cutoff = fs::file_time_type::clock::now() - max_age;
  for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (!is_partial_file_name(it->path()))
      continue;
    // A separate code for the entry: one that has vanished or cannot be removed is skipped, while
    // `ec` ends the walk.
    std::error_code entry_ec;
    const auto written = it->last_write_time(entry_ec);
    if (!entry_ec && written < cutoff && it->is_regular_file(entry_ec))
      fs::remove(it->path(), entry_ec);
  }
}

}  // namespace tarq::platform
