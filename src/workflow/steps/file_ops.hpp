#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace tarq::workflow::steps {

// Copies the contents of `from` to `to`, creating `to`'s missing parent folders and
// replacing an existing `to` only when `overwrite` is set. Returns the bytes copied.
// Blocking; throws `tarq::Error` ("mkdir -p …", "destination … exists and overwrite=false",
// "copy <from> -> <to>" with the system's reason).
std::uint64_t copy_one(const std::filesystem::path& from, const std::filesystem::path& to,
                       bool overwrite);

// Moves `from` to `to` by renaming it or, when the rename fails for any reason, by
// copying it and removing the source. Same folder and overwrite rules as `copy_one`.
// Returns the size of `from` read before the move. Blocking; throws `tarq::Error`.
std::uint64_t move_one(const std::filesystem::path& from, const std::filesystem::path& to,
                       bool overwrite);

// The shared first steps of both: creates the parent folder of `to` and refuses an
// existing `to` unless `overwrite` is set. `existing_message` is the text in front of the
// "exists and overwrite=false" refusal ("destination").
void prepare_destination(const std::filesystem::path& to, bool overwrite,
                         std::string_view existing_message);

// Creates `folder` and its missing ancestors; throws the system's reason.
void create_folders(const std::filesystem::path& folder);

// Copies `from` over `to` and returns the bytes copied; throws the system's reason.
std::uint64_t copy_contents(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tarq::workflow::steps
