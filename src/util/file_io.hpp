#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

namespace tarq::util {

// The most the agent reads of a document it takes whole (agent.toml, a workflow file).
inline constexpr std::size_t kMaxDocumentBytes = 16 * 1024 * 1024;

// Reads the whole of a regular file. Throws `Error` with the system's reason ("No such file
// or directory"), or "not a regular file" for a folder, a pipe or a device (opening a pipe
// would wait for a writer); callers add the "read <path>" context. A file longer than
// `max_bytes` fails with "larger than N bytes".
std::string read_file(const std::filesystem::path& path,
                      std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

// Replaces `path` with `bytes` so that a crash leaves either the old or the new file,
// never a truncated one: a temporary file in the same folder, flushed to disk, then
// renamed over the target. Creates the parent folders first.
void write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tarq::util
