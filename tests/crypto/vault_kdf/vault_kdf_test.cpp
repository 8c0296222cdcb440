/*
 * Checks the derivation of a vault key from a password and the encryption done with that key.
 * Published vectors pin PBKDF2-HMAC-SHA256 itself, then the vault derivation is compared with that
 * primitive, and finally both derivation and blob are compared with OpenSSL. A blob is a 12-byte
 * nonce, the ciphertext and a 16-byte tag, 28 bytes more than the plaintext, and a wrong key shows
 * itself only through the tag.
 */
#include "crypto/vault_kdf/vault_kdf.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>

#include "base/error.hpp"
#include "support/error_of.hpp"
#include "support/openssl_reference.hpp"
#include "support/test_vectors.hpp"

namespace tarq::crypto::vault_kdf {
namespace {

using test::error_of;

using Buffer = std::vector<std::uint8_t>;
using test::unhex;

Buffer bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// Copies the secret into a plain vector so that it can be compared with the expected bytes.
Buffer as_buffer(const SecretBytes& secret) {
  return {secret.data(), secret.data() + secret.size()};
}

// The primitive at the vectors' own iteration counts (1 to 80000).
TEST(Pbkdf2HmacSha256, AgreesWithWycheproof) {
  const auto suite = test::load_test_vectors("pbkdf2_hmacsha256_test.json");
  int checked = 0;
  for (const auto& group : suite.at("testGroups")) {
    for (const auto& c : group.at("tests")) {
      SCOPED_TRACE("tcId " + std::to_string(c.at("tcId").get<int>()));
      // The loop can only compare derived keys, so a vector of another kind stops the test instead
      // of being checked wrongly.
      ASSERT_EQ(c.at("result"), "valid");
      const auto key = pbkdf2_hmac_sha256(
          unhex(c.at("password").get<std::string>()), unhex(c.at("salt").get<std::string>()),
          c.at("iterationCount").get<std::uint32_t>(), c.at("dkLen").get<std::size_t>());
      EXPECT_EQ(as_buffer(key), unhex(c.at("dk").get<std::string>()));
      ++checked;
    }
  }
  // Guards against a vector file that loads but holds fewer cases, which would otherwise pass
  // unnoticed.
  EXPECT_EQ(checked, 60);
}

// Passwords and salts are plain text in this file, not hex as in the Wycheproof one, hence
// bytes_of for the inputs and unhex for the result alone.
TEST(Pbkdf2HmacSha256, AgreesWithRfc7914) {
  const auto suite = test::load_test_vectors("rfc7914_pbkdf2_hmacsha256_test.json");
  for (const auto& v : suite.at("vectors")) {
    const auto key = pbkdf2_hmac_sha256(
        bytes_of(v.at("password").get<std::string>()), bytes_of(v.at("salt").get<std::string>()),
        v.at("iterations").get<std::uint32_t>(), v.at("dk_len").get<std::size_t>());
    EXPECT_EQ(as_buffer(key), unhex(v.at("dk_hex").get<std::string>()));
  }
}

TEST(VaultKdf, DerivedKeyIsTheFirstBlockAt600000Iterations) {
  const Buffer salt = bytes_of("salt of the link");
  const auto key = derive_vault_key("correct horse", salt);
  ASSERT_EQ(key.size(), kKeySize);
  // Count and length are written out, so changing either inside derive_vault_key fails here; such
  // a change would leave existing blobs unreadable. 32 bytes is exactly one SHA-256 output, so
  // PBKDF2 computes a single block.
  EXPECT_EQ(key, pbkdf2_hmac_sha256(bytes_of("correct horse"), salt, 600000, 32));
  EXPECT_EQ(key, derive_vault_key("correct horse", salt));

  const auto ciphertext = vault_encrypt(VaultKey(key.data(), kKeySize), bytes_of("{\"a\":1}"));
  // One letter differs. The derivation accepts any password, and the mistake surfaces when the tag
  // fails to verify.
  const auto other = derive_vault_key("correct horsf", salt);
  EXPECT_EQ(error_of([&] { vault_decrypt(VaultKey(other.data(), kKeySize), ciphertext); }),
            "vault decrypt failed: Error");
}

class VaultCipher : public ::testing::Test {
 protected:
  // Must stay declared before key, which is initialized from this buffer's data().
  Buffer key_bytes = Buffer(kKeySize, 0x5a);
  VaultKey key{key_bytes.data(), kKeySize};
};

TEST_F(VaultCipher, RoundTripsWithAFreshNonceEachTime) {
  const Buffer plaintext = bytes_of("vault plaintext");
  const auto a = vault_encrypt(key, plaintext);
  const auto b = vault_encrypt(key, plaintext);
  EXPECT_EQ(a.size(), plaintext.size() + 28);
  // The first 12 bytes are the nonce. GCM loses its protection when a nonce repeats under one key,
  // so equal plaintexts must still get different ones.
  EXPECT_NE(Buffer(a.begin(), a.begin() + 12), Buffer(b.begin(), b.begin() + 12));
  EXPECT_EQ(as_buffer(vault_decrypt(key, a)), plaintext);
  EXPECT_EQ(as_buffer(vault_decrypt(key, b)), plaintext);
}

TEST_F(VaultCipher, LengthAndTagChecks) {
  // With no plaintext the blob is just nonce and tag, the shortest one that can be valid. At 27
  // bytes the length check answers before any decryption.
  const auto empty = vault_encrypt(key, {});
  ASSERT_EQ(empty.size(), 28u);
  EXPECT_TRUE(vault_decrypt(key, empty).empty());
  EXPECT_EQ(error_of([&] { vault_decrypt(key, Buffer(empty.begin(), empty.end() - 1)); }),
            "vault blob too short");
  // Bytes 0 to 11 are the nonce and 12 to 27 the tag; a flipped bit in either gives the same
  // error.
  for (std::size_t i = 0; i < empty.size(); ++i) {
    Buffer altered = empty;
    altered[i] ^= 1;
    EXPECT_EQ(error_of([&] { vault_decrypt(key, altered); }), "vault decrypt failed: Error") << i;
  }
}

// The key derivation and the layout checked against OpenSSL alone, so that a mistake made
// the same way in vault_encrypt and vault_decrypt (nonce after the ciphertext, a tag
// elsewhere) cannot pass.
TEST(VaultLayout, AgreesWithACiphertextBuiltByHand) {
  const std::string password = "correct horse";
  const Buffer salt = bytes_of("salt of the link");
  Buffer reference_key(32);
  // Returns 1 on success; without this check the comparison below could run against an unfilled
  // key.
  ASSERT_EQ(PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                              static_cast<int>(salt.size()), 600000, EVP_sha256(), 32,
                              reference_key.data()),
            1);
  const auto derived = derive_vault_key(password, salt);
  ASSERT_EQ(as_buffer(derived), reference_key);
  const VaultKey key(derived.data(), kKeySize);
  const Buffer plaintext = bytes_of("{\"publicKeyRaw\":[4],\"privateKeyRaw\":[48]}");

  const auto encrypted = vault_encrypt(key, plaintext);
  ASSERT_EQ(encrypted.size(), plaintext.size() + 28);
  const std::span<const std::uint8_t> field(encrypted);
  // First direction: OpenSSL reads what vault_encrypt wrote, each field taken from its fixed
  // place.
  EXPECT_EQ(test::reference::aes256gcm_decrypt(reference_key, field.first(12),
                                               field.subspan(12, plaintext.size()), field.last(16)),
            plaintext);

  // Second direction: a blob put together here as nonce, ciphertext, tag must be readable by
  // vault_decrypt.
  const Buffer nonce = {0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x5b};
  const auto gcm = test::reference::aes256gcm_encrypt(reference_key, nonce, plaintext);
  Buffer by_hand = nonce;
  by_hand.insert(by_hand.end(), gcm.ciphertext.begin(), gcm.ciphertext.end());
  by_hand.insert(by_hand.end(), gcm.tag.begin(), gcm.tag.end());
  EXPECT_EQ(as_buffer(vault_decrypt(key, by_hand)), plaintext);
}

}  // namespace
}  // namespace tarq::crypto::vault_kdf
