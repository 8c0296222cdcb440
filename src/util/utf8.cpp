/*
 * Checks the text in one forward pass: a lead byte fixes the sequence length and the range of the
 * second byte, then the scan jumps past the whole sequence.
 */
#include "util/utf8.hpp"

namespace tarq::util {

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;  // bounds of the second byte, tighter for some leads
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3;
      if (lead == 0xe0)
        low = 0xa0;  // no overlong forms
      if (lead == 0xed)
        high = 0x9f;  // no surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4;
      if (lead == 0xf0)
        low = 0x90;
      if (lead == 0xf4)
        high = 0x8f;  // nothing above U+10FFFF
    } else {
      return false;
    }
    // The subtraction cannot wrap, since i is below the size here. Text cut off inside a sequence,
    // such as e2 82 at the end (2 < 3), is rejected before the reads below.
    if (text.size() - i < length)
      return false;
    const auto second = static_cast<unsigned char>(text[i + 1]);
    if (second < low || second > high)
      return false;
    for (std::size_t k = 2; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if (next < 0x80 || next > 0xbf)
        return false;
    }
    i += length;
  }
  return true;
}

}  // namespace tarq::util
