// Names of received files, as the relay supplies them: whatever the text, the name a file
// is saved under (and each numbered variant of it) is one plain component of the receiving
// folder, never the folder itself, its parent or a path elsewhere; the same holds for the
// name Windows is given.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/path_text.hpp"
#include "platform/saved_file_name.hpp"
#include "transfer/receive/save_name.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarq;

void check(bool holds) {
  if (!holds)
    __builtin_trap();
}

// A folder that does not exist, so that the first candidate is always free and no file is
// ever made.
const fs::path& folder() {
  static const fs::path path = "/nonexistent-tarq-fuzz/incoming";
  return path;
}

// `name` joined to the folder stays a direct child of it.
void check_component(std::string_view name) {
  check(!name.empty() && name != "." && name != "..");
  check(name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos);
  const auto path = folder() / platform::path_from_text(name);
  check(path.parent_path() == folder());
  check(path.lexically_normal().parent_path() == folder());
}

void check_windows_component(std::string_view name) {
  check(!name.empty() && name != "." && name != "..");
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    check(u >= 0x20 && std::string_view("<>\"|?*/\\:").find(c) == std::string_view::npos);
  }
  check(name.back() != '.' && name.back() != ' ');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto name = platform::saved_file_name_for_this_system(transfer::receive::save_name(text));
  // "." is the only name that is the folder itself: it is always taken, so a numbered name
  // is used instead.
  if (name != ".")
    check_component(name);
  check_component(transfer::receive::numbered_name(name, 1 + size % 9999));
  const auto path = transfer::receive::free_save_path(folder(), name, 1765800000000);
  check(path.parent_path() == folder());
  if (name != ".")
    check(path.lexically_normal().parent_path() == folder());

  const auto windows = platform::windows_safe_file_name(transfer::receive::save_name(text));
  check_windows_component(windows);
  check_windows_component(transfer::receive::numbered_name(windows, 1 + size % 9999));
  return 0;
}
