#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace tarq::workflow::steps {

// The file an archive of `source` lands in: inside `destination` when that is an existing
// folder (not a link) or its text ends in a separator ("/", and "\" on every platform),
// else `destination` itself. Blocking; throws "source <source> has no filename".
std::filesystem::path archive_destination(const std::filesystem::path& source,
                                          const std::string& destination);

struct ArchivedFile {
  std::uint64_t bytes;
  std::filesystem::path destination;
};

// Copies the regular file `source` to its archive destination, creating missing folders
// and replacing an existing file only when `overwrite` is set. The source stays.
// Blocking; throws `tarq::Error`.
ArchivedFile archive_file(const std::filesystem::path& source, const std::string& destination,
                          bool overwrite);

}  // namespace tarq::workflow::steps
