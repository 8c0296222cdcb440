#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/secret_bytes.hpp"

namespace tarq::crypto {

inline constexpr std::size_t kEd25519SeedSize = 32;
inline constexpr std::size_t kEd25519PublicKeySize = 32;
inline constexpr std::size_t kEd25519SignatureSize = 64;

using Ed25519PublicKey = std::array<std::uint8_t, kEd25519PublicKeySize>;
using Ed25519Signature = std::array<std::uint8_t, kEd25519SignatureSize>;

// An Ed25519 signing key (RFC 8032): the 32-byte seed, wiped when released, and the public
// key derived from it. Signatures are deterministic.
class Ed25519SigningKey {
 public:
  // Throws `Error` when `seed` is not 32 bytes.
  explicit Ed25519SigningKey(std::span<const std::uint8_t> seed);

  const SecretBytes& seed() const { return seed_; }
  const Ed25519PublicKey& public_key() const { return public_key_; }

  // Throws `Error` when the primitive fails.
  Ed25519Signature sign(std::span<const std::uint8_t> message) const;

 private:
  SecretBytes seed_;
  Ed25519PublicKey public_key_{};
};

// Strict RFC 8032 verification: false unless the key is 32 bytes encoding a curve point,
// the signature is exactly 64 bytes with its scalar half below the group order, and the
// verification equation holds over `message`.
bool ed25519_verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature);

}  // namespace tarq::crypto
