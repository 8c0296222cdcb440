#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tarq::crypto::aes_gcm {

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;

using Key = std::span<const std::uint8_t, kKeySize>;
using Nonce = std::span<const std::uint8_t, kNonceSize>;

// AES-256-GCM. Writes the ciphertext followed by the tag to `out`, which must hold
// plaintext.size() + kTagSize bytes and may not overlap the input. False when the cipher
// refuses (a plaintext past the GCM limit of 2^36 - 32 bytes).
[[nodiscard]] bool seal_into(Key key, Nonce nonce, std::span<const std::uint8_t> aad,
                             std::span<const std::uint8_t> plaintext, std::uint8_t* out);

// Verifies and decrypts a ciphertext followed by its tag into `out`, which must hold
// sealed.size() - kTagSize bytes. False when `sealed` is shorter than a tag or the tag
// does not verify; `out` is then zeroed.
[[nodiscard]] bool open_into(Key key, Nonce nonce, std::span<const std::uint8_t> aad,
                             std::span<const std::uint8_t> sealed, std::uint8_t* out);

}  // namespace tarq::crypto::aes_gcm
