/*
 * Walks byte strings one UTF-8 sequence at a time. The validator and the lossy decoder both loop
 * over `first_utf8_sequence` and drop the length it reports, which is at least one, so the loops
 * end. `append_utf8` goes the other way and does not check its code point.
 */
#include "text/utf8.hpp"

namespace tarq::text {
namespace {

struct Lead {
  std::size_t length;  // 0: not a lead byte
  unsigned char second_low;
  unsigned char second_high;
};

// The second byte's range excludes overlong forms, surrogates and code points past U+10FFFF;
// the bytes after it are plain continuation bytes.
Lead lead_of(unsigned char byte) {
  // 0xC0 and 0xC1 could only start overlong forms, so they end at length 0, as do 0x80..0xBF and
  // 0xF5..0xFF.
  if (byte >= 0xC2 && byte <= 0xDF)
    return {2, 0x80, 0xBF};
  if (byte == 0xE0)
    return {3, 0xA0, 0xBF};
  if (byte == 0xED)
    return {3, 0x80, 0x9F};
  if (byte >= 0xE1 && byte <= 0xEF)
    return {3, 0x80, 0xBF};
  if (byte == 0xF0)
    return {4, 0x90, 0xBF};
  if (byte >= 0xF1 && byte <= 0xF3)
    return {4, 0x80, 0xBF};
  if (byte == 0xF4)
    return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

Utf8Sequence first_utf8_sequence(std::string_view bytes) {
  const auto first = static_cast<unsigned char>(bytes[0]);
  if (first < 0x80)
    return {1, true};
  const Lead lead = lead_of(first);
  if (lead.length == 0)
    return {1, false};
  for (std::size_t i = 1; i < lead.length; ++i) {
    // The input ended inside a character: a final E2 82 gives length 2, ill-formed.
    if (i == bytes.size())
      return {i, false};
    const auto byte = static_cast<unsigned char>(bytes[i]);
    const unsigned char low = i == 1 ? lead.second_low : 0x80;
    const unsigned char high = i == 1 ? lead.second_high : 0xBF;
    // The offending byte is not counted, so it is looked at again as a possible start: E2 41 gives
    // length 1, and the 'A' survives decoding.
    if (byte < low || byte > high)
      return {i, false};
  }
  return {lead.length, true};
}

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    const auto sequence = first_utf8_sequence(text);
    if (!sequence.well_formed)
      return false;
    text.remove_prefix(sequence.length);
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  // A first estimate only: one bad byte turns into the three bytes of U+FFFD.
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const auto sequence = first_utf8_sequence(bytes);
    if (sequence.well_formed)
      out.append(bytes.substr(0, sequence.length));
    else
      out += kReplacementCharacter;
    bytes.remove_prefix(sequence.length);
  }
  return out;
}

void append_utf8(std::string& out, char32_t code_point) {
  const auto byte = [&](char32_t bits) { out += static_cast<char>(bits); };
  if (code_point < 0x80) {
    byte(code_point);
  } else if (code_point < 0x800) {
    // U+00E9 gives 0xC0 | 0x03 = C3, then 0x80 | 0x29 = A9.
    byte(0xC0 | (code_point >> 6));
    byte(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    byte(0xE0 | (code_point >> 12));
    byte(0x80 | ((code_point >> 6) & 0x3F));
    byte(0x80 | (code_point & 0x3F));
  } else {
    byte(0xF0 | (code_point >> 18));
    byte(0x80 | ((code_point >> 12) & 0x3F));
    byte(0x80 | ((code_point >> 6) & 0x3F));
    byte(0x80 | (code_point & 0x3F));
  }
}

}  // namespace tarq::text
