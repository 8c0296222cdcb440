#pragma once

#include <string>
#include <string_view>

namespace tarq::dev_relay {

// The letters of link codes: upper-case letters and digits without those that are easily
// mistaken for one another (0 and O, 1, I and L).
inline constexpr std::string_view kLinkCodeAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
inline constexpr std::size_t kLinkCodeLength = 6;

// A six-letter link code from the operating system's random source.
std::string random_link_code();

// `prefix` followed by `bytes` random bytes in lower-case hex: identifiers and bearer tokens.
std::string random_name(std::string_view prefix, std::size_t bytes);

}  // namespace tarq::dev_relay
