#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::dev_relay {

// The public keys a device sends with its link request, decoded and checked. Throws `Error`
// (kInvalidInput) naming the field: not base64, the wrong length, or for the ephemeral key
// anything but an uncompressed P-384 point on the curve.
struct LinkKeys {
  std::vector<std::uint8_t> ephemeral_point;  // 97 bytes
  std::vector<std::uint8_t> attestation_key;  // 32 bytes
};
LinkKeys decode_link_keys(std::string_view ephemeral_pub_b64, std::string_view attestation_pub_b64);

// A device identity as the relay hands it over once: fresh P-384 and Ed25519 key pairs in a
// vault blob encrypted under a random password (PBKDF2-HMAC-SHA256, 600000 rounds, AES-256-GCM),
// and that password sealed to the device's ephemeral key. Only the public halves are kept.
struct MintedIdentity {
  std::string public_key_hex;   // the 97-byte P-384 point
  std::string signing_pub_b64;  // the 32-byte Ed25519 public key
  std::string sealed_password;  // base64 of the sealed envelope
  std::string encrypted_vault;  // base64 of the vault ciphertext
  std::string salt;             // base64
};

// Costs one key derivation (a quarter of a second): run it off the I/O threads.
MintedIdentity mint_identity(std::span<const std::uint8_t> ephemeral_point);

}  // namespace tarq::dev_relay
