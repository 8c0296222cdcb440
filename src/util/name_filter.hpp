#pragma once

#include <filesystem>
#include <string_view>

namespace tarq::util {

// Whether the last component of `path` matches `filter`, a comma-separated list of
// patterns: "*.ext" compares the text after the name's last "." ignoring ASCII case,
// "*suffix" compares the end of the name exactly, anything else compares the whole name
// ignoring ASCII case. There are no other wildcards. A blank filter or "*" matches
// everything without looking at the path; a path without a valid text name matches
// nothing else.
bool matches_name_filter(const std::filesystem::path& path, std::string_view filter);
// Text is not a path (on Windows it would be read in the ANSI code page): convert it with
// platform::path_from_text first.
bool matches_name_filter(std::string_view text, std::string_view filter) = delete;

}  // namespace tarq::util
