#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::util {

// Standard alphabet with "=" padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);
inline std::string base64_encode(std::string_view bytes) {
  return base64_encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// Strict decoding: length a multiple of 4, padding exactly where it belongs, unused low
// bits zero, nothing outside the alphabet (no whitespace). nullopt otherwise.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// Why base64_decode refuses `text`: "invalid length 87", "invalid symbol 45 at offset 3"
// (padding included, where it does not belong), "invalid last symbol 66 at offset 2" (bits
// left over); empty for text it accepts.
std::string base64_refusal(std::string_view text);

}  // namespace tarq::util
