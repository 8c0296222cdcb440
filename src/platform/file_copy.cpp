#include "platform/file_copy.hpp"

#include <atomic>
#include <random>
#include <string>

#include "platform/file_copy_native.hpp"

namespace tarq::platform {
namespace {

namespace fs = std::filesystem;

// A name beside `to` that no other copy picks: hidden, and marked with a random number.
fs::path temporary_beside(const fs::path& to) {
  static std::atomic<unsigned> counter{std::random_device{}()};
  fs::path name = to.filename();
  name += ".copy-" + std::to_string(counter++);
  return to.parent_path() / (fs::path(".") += name);
}

}  // namespace

void copy_file_through_temporary(const fs::path& from, const fs::path& to, std::error_code& error) {
  const fs::path temporary = temporary_beside(to);
  fs::copy_file(from, temporary, fs::copy_options::none, error);
  if (!error)
    rename_replacing(temporary, to, error);
  if (error) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
  }
}

}  // namespace tarq::platform
