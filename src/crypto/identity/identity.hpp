#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "crypto/ed25519.hpp"
#include "crypto/p384.hpp"
#include "crypto/secret_bytes.hpp"

namespace tarq::crypto::identity {

// The agent's key material, decoded from the vault plaintext; immutable once parsed.
struct Identity {
  // The P-384 public key others seal to (only its length is checked).
  p384::Point public_key_raw;
  // The P-384 secret scalar, 48 bytes big-endian.
  SecretBytes secret_key;
  // The Ed25519 key that signs workflows, when the vault carries one.
  std::optional<Ed25519SigningKey> signing_key;
  // Its public key in standard base64: as the vault states it, else derived from the seed.
  std::optional<std::string> signing_pub_b64;
};

// Decodes the vault blob (a JSON object, or the same fields as a positional array).
// Throws `Error`: "vault blob is not JSON in expected schema", "publicKeyRaw must be 97
// bytes (uncompressed SEC1), got N", "decode PKCS#8 private key: …", "ed25519 PKCS#8 too
// short: N bytes".
Identity parse_vault_blob(std::span<const std::uint8_t> vault_plaintext);

}  // namespace tarq::crypto::identity
