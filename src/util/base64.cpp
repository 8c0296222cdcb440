/*
 * Converts between bytes and base64 text through a 24-bit group: three bytes in, four 6-bit
 * symbols out, and the reverse. Decoding and base64_refusal use the same reverse table and apply
 * the same rules, so a change to what one accepts must be made in the other too.
 */
#include "util/base64.hpp"

#include <array>

namespace tarq::util {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Characters outside the alphabet map to -1, "=" among them, so padding in the wrong place is
// refused like any other foreign symbol.
constexpr std::array<std::int8_t, 256> make_reverse() {
  std::array<std::int8_t, 256> table{};
  for (auto& entry : table)
    entry = -1;
  for (int i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}

constexpr auto kReverse = make_reverse();

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // One or two bytes are left, padded with zero bits. The single byte 0x4d gives n = 0x4d0000,
  // whose top two symbols are 19 and 16, so the text is "TQ==".
  if (rest > 0) {
    std::uint32_t n = bytes[i] << 16;
    if (rest == 2)
      n |= bytes[i + 1] << 8;
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0)
    return std::nullopt;
  // Counts at most two. A third "=" is looked up as a symbol and refused.
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=')
    ++padding;
  if (text.size() >= 2 && text[text.size() - 2] == '=')
    ++padding;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Only the final group may be padded; in earlier ones "=" goes through the table and fails.
    const std::size_t pad_here = last ? padding : 0;
    std::uint32_t n = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      if (j >= 4 - pad_here) {
        // Shifting in zeros keeps the bytes at the same positions as in a full group.
        n <<= 6;
        continue;
      }
      const std::int8_t value = kReverse[static_cast<unsigned char>(c)];
      if (value < 0)
        return std::nullopt;
      n = (n << 6) | static_cast<std::uint32_t>(value);
    }
    // The casts keep the low 8 bits of each shifted value. Two padding characters leave one byte,
    // one leaves two.
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (pad_here < 2)
      out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (pad_here < 1)
      out.push_back(static_cast<std::uint8_t>(n));
    // Canonical form: the bits that padding leaves over must be zero.
    if ((pad_here == 1 && (n & 0xff) != 0) || (pad_here == 2 && (n & 0xffff) != 0)) {
      return std::nullopt;
    }
  }
  return out;
}

// Checks length first, then symbols, then leftover bits, and reports the first problem it finds.
std::string base64_refusal(std::string_view text) {
  if (text.size() % 4 != 0)
    return "invalid length " + std::to_string(text.size());
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=')
    padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t symbols = text.size() - padding;
  for (std::size_t i = 0; i < symbols; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (kReverse[c] < 0)
      return "invalid symbol " + std::to_string(c) + " at offset " + std::to_string(i);
  }
  if (padding > 0) {
    // The index cannot underflow: the length is a non-zero multiple of 4 here and padding is at
    // most 2, so at least two symbols remain. The loop above has already shown that this one is in
    // the alphabet.
    const auto last = static_cast<unsigned char>(text[symbols - 1]);
    // Three symbols carry 18 bits for two bytes, leaving 2 unused; two carry 12 bits for one byte,
    // leaving 4. In "TR==" the R is 17, and 17 & 0x0f is 1, so it is refused.
    const int unused_bits = padding == 1 ? 0x03 : 0x0f;
    if ((kReverse[last] & unused_bits) != 0)
      return "invalid last symbol " + std::to_string(last) + " at offset " +
             std::to_string(symbols - 1);
  }
  return {};
}

}  // namespace tarq::util
