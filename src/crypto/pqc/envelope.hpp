#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/pqc/seal_stream.hpp"
#include "util/bytes.hpp"

namespace tarq::crypto::pqc {

// The sealed envelope: a payload for exactly one holder of a P-384 key pair.
//
//   0    2   length of the ephemeral public key, big-endian, always 97 (0x00 0x61)
//   2   97   ephemeral public key, uncompressed SEC1
//  99   12   AES-GCM nonce
// 111 n+16   AES-256-GCM ciphertext of the n plaintext bytes, then the tag
//
// The content key is the first 32 bytes of the x-coordinate of the ECDH shared point;
// there is no associated data. seal_stream.hpp builds and reads the same bytes piece by piece.

// Seals `plaintext` to the 97-byte uncompressed recipient point. The result is
// plaintext.size() + 127 bytes in one allocation. Throws `Error`.
util::Bytes seal(std::span<const std::uint8_t> recipient_public_key,
                 std::span<const std::uint8_t> plaintext);
// The same with the random choices given.
util::Bytes seal(std::span<const std::uint8_t> recipient_public_key,
                 std::span<const std::uint8_t> plaintext, const SealRandomness& randomness);

// Opens an envelope with the recipient's 48-byte secret scalar. Throws `Error`.
util::Bytes open(std::span<const std::uint8_t> recipient_private_key,
                 std::span<const std::uint8_t> envelope);

}  // namespace tarq::crypto::pqc
