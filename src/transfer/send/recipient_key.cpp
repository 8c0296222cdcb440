/*
 * Chooses the recipient's key from a relay record, preferring the raw field and falling back to
 * the hexadecimal text, which is decoded and then checked for length.
 */
#include "transfer/send/recipient_key.hpp"

#include <string>

#include "base/error.hpp"
#include "crypto/p384.hpp"
#include "util/hex.hpp"

namespace tarq::transfer::send {

std::vector<std::uint8_t> recipient_key(const api::AgentRecord& record) {
  // A raw key of any other size is not an error: it is passed over for the hexadecimal field.
  if (record.public_key_raw && record.public_key_raw->size() == crypto::p384::kPointSize)
    return *record.public_key_raw;
  if (record.public_key_hex.empty())
    throw Error("recipient has no usable public key");
  auto key = util::hex_decode(record.public_key_hex);
  if (!key)
    throw Error("public_key_hex not hex: " + util::hex_decode_failure(record.public_key_hex));
  if (key->size() != crypto::p384::kPointSize) {
    throw Error("public_key_hex decoded to " + std::to_string(key->size()) + " bytes, expected 97");
  }
  return std::move(*key);
}

}  // namespace tarq::transfer::send
