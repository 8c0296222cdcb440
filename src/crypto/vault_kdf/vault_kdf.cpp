/*
 * Derives a 32-byte key from a password and salt, and uses such a key to seal and open
 * self-contained blobs. Each blob carries its nonce in front, so opening needs just the key and
 * the blob. The salt is not stored in it: the caller must keep the salt to derive the same key
 * again.
 */
#include "crypto/vault_kdf/vault_kdf.hpp"

#include <openssl/evp.h>

#include <climits>
#include <string>

#include "base/error.hpp"
#include "crypto/aes_gcm.hpp"
#include "crypto/random.hpp"

namespace tarq::crypto::vault_kdf {
namespace {

// The fixed overhead of a blob, 12 + 16 = 28 bytes, which is also the whole size when the
// plaintext is empty.
constexpr std::size_t kShortest = aes_gcm::kNonceSize + aes_gcm::kTagSize;

}  // namespace

SecretBytes pbkdf2_hmac_sha256(std::span<const std::uint8_t> password,
                               std::span<const std::uint8_t> salt, std::uint32_t iterations,
                               std::size_t length) {
  SecretBytes key(length);
  // OpenSSL takes these sizes as int. The range tests come first and short-circuit, so no cast
  // below can narrow a larger value.
  if (password.size() > INT_MAX || salt.size() > INT_MAX || iterations == 0 ||
      iterations > INT_MAX || length > INT_MAX ||
      PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()),
                        static_cast<int>(password.size()), salt.data(),
                        static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                        static_cast<int>(length), key.data()) != 1) {
    throw Error("pbkdf2-hmac-sha256 failed");
  }
  return key;
}

SecretBytes derive_vault_key(std::string_view password, std::span<const std::uint8_t> salt) {
  return pbkdf2_hmac_sha256(
      {reinterpret_cast<const std::uint8_t*>(password.data()), password.size()}, salt, kIterations,
      kKeySize);
}

std::vector<std::uint8_t> vault_encrypt(VaultKey key, std::span<const std::uint8_t> plaintext) {
  std::vector<std::uint8_t> out(kShortest + plaintext.size());
  const std::span<std::uint8_t> nonce(out.data(), aes_gcm::kNonceSize);
  // Writes straight into the front of `out`, which `nonce` views. GCM needs a fresh nonce for each
  // message: a repeat under the same key breaks both secrecy and authentication.
  fill_random(nonce);
  if (!aes_gcm::seal_into(key, aes_gcm::Nonce(nonce.data(), nonce.size()), {}, plaintext,
                          out.data() + aes_gcm::kNonceSize)) {
    throw Error(std::vector<std::string>{"vault encrypt failed", "Error"});
  }
  return out;
}

SecretBytes vault_decrypt(VaultKey key, std::span<const std::uint8_t> ciphertext) {
  // Has to precede the unsigned subtraction below, which would wrap to a huge size. A blob of
  // exactly 28 bytes passes and yields an empty plaintext.
  if (ciphertext.size() < kShortest)
    throw Error("vault blob too short");
  SecretBytes plaintext(ciphertext.size() - kShortest);
  if (!aes_gcm::open_into(key, aes_gcm::Nonce(ciphertext.data(), aes_gcm::kNonceSize), {},
                          ciphertext.subspan(aes_gcm::kNonceSize), plaintext.data())) {
    throw Error(std::vector<std::string>{"vault decrypt failed", "Error"});
  }
  return plaintext;
}

}  // namespace tarq::crypto::vault_kdf
