#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarq::platform {

// UTF-8 text as a path. Every text that names a file (settings, workflow parameters,
// incoming names, relay commands) becomes a path through here: constructing a path from a
// std::string reads it in the ANSI code page on Windows, which mangles non-ASCII names.
std::filesystem::path path_from_text(std::string_view text);

// A path as UTF-8 text. The native name need not be valid Unicode (stray bytes on Linux,
// lone surrogates on Windows); each function below says what becomes of such a path.

// Strict: nullopt for a path that is not valid Unicode, since no text would name the same
// file again (for paths written into documents and step results).
std::optional<std::string> path_text(const std::filesystem::path& path);

// Strict, throwing "path contains invalid UTF-8 characters" for a path that is not valid
// Unicode.
std::string path_text_or_throw(const std::filesystem::path& path);

// Lossy: whatever is not valid Unicode becomes U+FFFD, one per stray byte or lone surrogate
// (for showing a path, never for opening it again).
std::string path_text_lossy(const std::filesystem::path& path);

}  // namespace tarq::platform
