#include "random_text.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "crypto/random.hpp"
#include "util/hex.hpp"

namespace tarq::dev_relay {

std::string random_link_code() {
  // Bytes past the largest multiple of the alphabet's size are drawn again, so that every
  // letter is equally likely.
  constexpr unsigned kUsable = 256 - 256 % kLinkCodeAlphabet.size();
  std::string code;
  while (code.size() < kLinkCodeLength) {
    std::array<std::uint8_t, 16> draw{};
    crypto::fill_random(draw);
    for (const auto byte : draw) {
      if (byte < kUsable && code.size() < kLinkCodeLength)
        code += kLinkCodeAlphabet[byte % kLinkCodeAlphabet.size()];
    }
  }
  return code;
}

std::string random_name(std::string_view prefix, std::size_t bytes) {
  std::vector<std::uint8_t> draw(bytes);
  crypto::fill_random(draw);
  return std::string(prefix) + util::hex_encode(draw);
}

}  // namespace tarq::dev_relay
