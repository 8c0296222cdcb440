/*
 * Converts bytes to hexadecimal text and back. Decoding gives only a result or nullopt;
 * hex_decode_failure repeats its checks in the same order to word the reason, so the two must
 * change together.
 */
#include "util/hex.hpp"

namespace tarq::util {
namespace {

int nibble(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const auto byte : bytes) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text) {
  // An even length also keeps text[i + 1] below in range.
  if (text.size() % 2 != 0)
    return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = nibble(text[i]);
    const int low = nibble(text[i + 1]);
    if (high < 0 || low < 0)
      return std::nullopt;
    // "4f" gives 4 << 4 | 15 = 79.
    out.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return out;
}

std::string hex_decode_failure(std::string_view text) {
  if (text.size() % 2 != 0)
    return "odd number of digits";
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The position is a byte index from 0, so "ag" reports 'g' at 1.
    if (nibble(text[i]) < 0)
      return "invalid character '" + std::string(1, text[i]) + "' at position " + std::to_string(i);
  }
  // Reached only for text that hex_decode accepts.
  return "invalid hexadecimal text";
}

}  // namespace tarq::util
