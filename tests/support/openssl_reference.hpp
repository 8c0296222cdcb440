#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

struct evp_pkey_st;

namespace tarq::test::reference {

// Byte-level crypto written straight on OpenSSL's EVP calls, sharing nothing with the
// project's crypto code: tests build and read the project's byte layouts with these, so a
// layout mistake made the same way on both sides of a project API cannot pass.

using Buffer = std::vector<std::uint8_t>;
using Bytes = std::span<const std::uint8_t>;

// AES-256-GCM with a 12-byte nonce, no associated data and a 16-byte tag.
struct GcmSealed {
  Buffer ciphertext;
  Buffer tag;
};
GcmSealed aes256gcm_encrypt(Bytes key, Bytes nonce, Bytes plaintext);
// The plaintext, or nothing when the tag does not verify.
std::optional<Buffer> aes256gcm_decrypt(Bytes key, Bytes nonce, Bytes ciphertext, Bytes tag);

// A fresh P-384 key pair: the uncompressed point (97 bytes) and the scalar (48 bytes
// big-endian).
struct P384KeyPair {
  Buffer point;
  Buffer scalar;
};
P384KeyPair p384_generate();

// ECDH on P-384: the x-coordinate of scalar · point, 48 bytes big-endian.
Buffer p384_shared_x(Bytes own_scalar, Bytes peer_point);

// The PKCS#8 DER document OpenSSL writes for `key` (a private key with its public part).
Buffer pkcs8_der(evp_pkey_st* key);

}  // namespace tarq::test::reference
