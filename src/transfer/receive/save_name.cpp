/*
 * Turns a transfer's file name into a single path component and finds a place for it in a folder.
 * `save_name` and `numbered_name` work on text alone, while `free_save_path` looks at the disk.
 * Its answer reserves nothing, so the caller must still cope with the path being taken before the
 * file gets there.
 */
#include "transfer/receive/save_name.hpp"

#include <array>
#include <string>
#include <system_error>

#include "platform/path_text.hpp"

namespace tarq::transfer::receive {
namespace {

constexpr std::string_view kEnvelopeSuffix = ".pqc";

// The code points of the Unicode White_Space property, as UTF-8.
constexpr std::array<std::string_view, 25> kWhiteSpace = {" ",
                                                          "\t",
                                                          "\n",
                                                          "\v",
                                                          "\f",
                                                          "\r",
                                                          "\xC2\x85",
                                                          "\xC2\xA0",
                                                          "\xE1\x9A\x80",
                                                          "\xE2\x80\x80",
                                                          "\xE2\x80\x81",
                                                          "\xE2\x80\x82",
                                                          "\xE2\x80\x83",
                                                          "\xE2\x80\x84",
                                                          "\xE2\x80\x85",
                                                          "\xE2\x80\x86",
                                                          "\xE2\x80\x87",
                                                          "\xE2\x80\x88",
                                                          "\xE2\x80\x89",
                                                          "\xE2\x80\x8A",
                                                          "\xE2\x80\xA8",
                                                          "\xE2\x80\xA9",
                                                          "\xE2\x80\xAF",
                                                          "\xE2\x81\x9F",
                                                          "\xE3\x80\x80"};

// Returns the byte length of one white space character at the front, or 0, which ends the loop in
// `trim_white_space`. No entry is a prefix of another, so the order of the table does not matter.
std::size_t white_space_prefix(std::string_view text) {
  for (const auto space : kWhiteSpace) {
    if (text.starts_with(space))
      return space.size();
  }
  return 0;
}

// Each entry begins with an ASCII or lead byte, so in well-formed UTF-8 a match cannot start in
// the middle of a character.
std::size_t white_space_suffix(std::string_view text) {
  for (const auto space : kWhiteSpace) {
    if (text.ends_with(space))
      return space.size();
  }
  return 0;
}

std::string_view trim_white_space(std::string_view text) {
  while (const auto n = white_space_prefix(text))
    text.remove_prefix(n);
  while (const auto n = white_space_suffix(text))
    text.remove_suffix(n);
  return text;
}

bool taken(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  // A path that cannot be looked at is not free either.
  return status.type() != std::filesystem::file_type::not_found;
}

}  // namespace

std::string save_name(std::string_view filename) {
  std::string_view trimmed = trim_white_space(filename);
  // White space has to go first, or "a.pdf.pqc " would not end in the suffix. The match is
  // case-sensitive, and a name that is nothing but ".pqc" becomes empty and ends up as "file".
  while (trimmed.ends_with(kEnvelopeSuffix))
    trimmed.remove_suffix(kEnvelopeSuffix.size());
  while (!trimmed.empty() && (trimmed.front() == '/' || trimmed.front() == '\\'))
    trimmed.remove_prefix(1);
  std::string name(trimmed);
  for (char& c : name) {
    // With every separator replaced, the name can no longer lead into a subfolder. A NUL would cut
    // the name short in system calls that take C strings, and a colon has a special meaning in
    // Windows paths.
    if (c == '/' || c == '\\' || c == ':' || c == '\0')
      c = '_';
  }
  if (name.empty())
    return "file";
  // Searching on from `at + 1` steps past the underscore just written: "..." becomes "_." and
  // "...." becomes "__". A single "." is left as it is.
  for (auto at = name.find(".."); at != std::string::npos; at = name.find("..", at + 1))
    name.replace(at, 2, "_");
  return name;
}

std::string numbered_name(std::string_view name, unsigned n) {
  std::string_view stem = name;
  std::string_view extension;
  // Needed beside `extension`, which is empty for both "notes" and "data.".
  bool has_extension = false;
  // The last dot decides, so "a.tar.gz" with 1 becomes "a.tar (1).gz".
  const auto dot = name.rfind('.');
  // `save_name` can return "."; in an existing folder that path is the folder itself, so
  // `free_save_path` finds it taken and comes here.
  if (name == ".") {
    stem = "file";
  } else if (dot != std::string_view::npos && dot > 0) {
    stem = name.substr(0, dot);
    extension = name.substr(dot + 1);
    has_extension = true;
  }
  std::string numbered(stem);
  numbered += " (" + std::to_string(n) + ")";
  if (has_extension) {
    numbered += '.';
    numbered += extension;
  }
  return numbered;
}

std::filesystem::path free_save_path(const std::filesystem::path& folder, std::string_view name,
                                     std::uint64_t now_ms) {
  auto candidate = folder / platform::path_from_text(name);
  if (!taken(candidate))
    return candidate;
  // Tried in order from 1, so a gap left by a deleted file is filled again.
  for (unsigned n = 1; n <= kNumberedNames; ++n) {
    candidate = folder / platform::path_from_text(numbered_name(name, n));
    if (!taken(candidate))
      return candidate;
  }
  // The stamp follows the whole name, extension included: "a.pdf" at 1234 gives "a.pdf.1234".
  return folder / platform::path_from_text(std::string(name) + "." + std::to_string(now_ms));
}

}  // namespace tarq::transfer::receive
