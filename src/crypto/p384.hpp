#pragma once

#include <openssl/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "crypto/secret_bytes.hpp"

namespace tarq::crypto::p384 {

// Uncompressed SEC1 point: 0x04, X and Y, each 48 bytes big-endian.
inline constexpr std::size_t kPointSize = 97;
// Secret scalar, 48 bytes big-endian.
inline constexpr std::size_t kScalarSize = 48;

using Point = std::array<std::uint8_t, kPointSize>;

struct KeyFree {
  void operator()(EVP_PKEY* key) const;
};
// A P-384 key held by OpenSSL, which clears the secret scalar when it frees the key.
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// The public key of an uncompressed point on the curve; null for any other bytes
// (wrong length, compressed form, coordinates off the curve or not below the field
// prime). The curve's cofactor is 1, so a point on it is in the prime-order group.
Key import_point(std::span<const std::uint8_t> point);

// The private key of a 48-byte scalar; null when the length is not 48 or the scalar is
// zero or not below the group order.
Key import_scalar(std::span<const std::uint8_t> scalar);

// True when `scalar` is 48 bytes, non-zero and below the group order.
bool is_valid_scalar(std::span<const std::uint8_t> scalar);

// A fresh key pair from OpenSSL's generator (seeded from the operating system).
// Throws `Error` when the generator fails.
Key generate();

// The uncompressed point of a key that has a public part. Throws `Error`.
Point public_point(EVP_PKEY* key);

// The secret scalar of a private key, 48 bytes. Throws `Error` for a scalar that does not
// fit in 48 bytes.
SecretBytes secret_scalar(EVP_PKEY* key);

// scalar · G for a valid scalar (see is_valid_scalar). Throws `Error`.
Point point_of_scalar(std::span<const std::uint8_t> scalar);

// ECDH: the x-coordinate of own_secret · peer_public, 48 bytes big-endian. Throws
// `Error("Error")` when the primitive fails.
SecretBytes shared_x(EVP_PKEY* own, EVP_PKEY* peer);

}  // namespace tarq::crypto::p384
