#pragma once

#include <cstdint>
#include <vector>

#include "api/relay_client.hpp"

namespace tarq::transfer::send {

// The 97-byte P-384 point to seal a transfer to, from the recipient's relay record: the raw
// key when it has exactly 97 bytes, else the hexadecimal one. Throws "public_key_hex not
// hex: <why>", "public_key_hex decoded to <n> bytes, expected 97" or "recipient has no
// usable public key". Whether the point lies on the curve is left to sealing.
std::vector<std::uint8_t> recipient_key(const api::AgentRecord& record);

}  // namespace tarq::transfer::send
