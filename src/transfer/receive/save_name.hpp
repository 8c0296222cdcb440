#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarq::transfer::receive {

// The name a transfer's `filename` is saved under when nothing is in the way: white space
// trimmed at both ends, every trailing ".pqc" removed, leading "/" and "\" removed, "/",
// "\", ":" and NUL replaced by "_", then "file" for an empty result or every ".." replaced
// by "_". So "../../etc/x" becomes "____etc_x" and "C:evil.exe" "C_evil.exe".
std::string save_name(std::string_view filename);

// `name` with " (n)" between its stem and its extension: "report (1).pdf", "notes (1)",
// "data (1)." (an empty extension keeps its dot), ".env (1)" (a leading dot starts no
// extension), "file (1)" for "." (which has no stem).
std::string numbered_name(std::string_view name, unsigned n);

// How many numbered names are tried before the time stamp is used.
inline constexpr unsigned kNumberedNames = 9999;

// The first path in `folder` at which nothing exists, links included (a dangling one too):
// `name` itself, then its numbered names from 1 to kNumberedNames, and when all of those are
// taken `name` + "." + `now_ms` without a further look. Blocking.
std::filesystem::path free_save_path(const std::filesystem::path& folder, std::string_view name,
                                     std::uint64_t now_ms);

}  // namespace tarq::transfer::receive
