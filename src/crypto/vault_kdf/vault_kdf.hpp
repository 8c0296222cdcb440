#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "crypto/secret_bytes.hpp"

namespace tarq::crypto::vault_kdf {

inline constexpr std::uint32_t kIterations = 600000;
inline constexpr std::size_t kKeySize = 32;

using VaultKey = std::span<const std::uint8_t, kKeySize>;

// PBKDF2 (RFC 8018) with HMAC-SHA256. Throws `Error` when the primitive fails.
SecretBytes pbkdf2_hmac_sha256(std::span<const std::uint8_t> password,
                               std::span<const std::uint8_t> salt, std::uint32_t iterations,
                               std::size_t length);

// The 32-byte key of a vault password: PBKDF2-HMAC-SHA256, 600000 iterations.
SecretBytes derive_vault_key(std::string_view password, std::span<const std::uint8_t> salt);

// The vault ciphertext: a random 12-byte nonce, then the AES-256-GCM ciphertext and tag,
// without associated data. Throws `Error("vault encrypt failed: Error")`.
std::vector<std::uint8_t> vault_encrypt(VaultKey key, std::span<const std::uint8_t> plaintext);

// Throws `Error` "vault blob too short" (under 28 bytes) or "vault decrypt failed: Error"
// (wrong key or altered bytes).
SecretBytes vault_decrypt(VaultKey key, std::span<const std::uint8_t> ciphertext);

}  // namespace tarq::crypto::vault_kdf
