#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarq::text {

// Well-formed UTF-8 throughout: shortest encodings only, no surrogates, nothing above
// U+10FFFF.

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// What the bytes start with: a well-formed character of `length` bytes, or an ill-formed
// piece whose `length` is its maximal subpart (the longest start that could still have
// become a character; at least one byte).
struct Utf8Sequence {
  std::size_t length;
  bool well_formed;
};

// `bytes` must not be empty.
Utf8Sequence first_utf8_sequence(std::string_view bytes);

bool is_valid_utf8(std::string_view text);

// `bytes` as UTF-8 text, each maximal invalid subsequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Appends the encoding of `code_point`, which must be a Unicode scalar value.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace tarq::text
