#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::util {

// Lower-case hexadecimal.
std::string hex_encode(std::span<const std::uint8_t> bytes);

// Either letter case; nullopt for an odd length or a non-hex character.
std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text);

// Why `hex_decode` refused `text`: "odd number of digits" or "invalid character 'g' at
// position 1".
std::string hex_decode_failure(std::string_view text);

}  // namespace tarq::util
