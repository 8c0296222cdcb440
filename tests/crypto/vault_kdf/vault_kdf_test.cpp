#include "crypto/vault_kdf/vault_kdf.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "base/error.hpp"
#include "support/error_of.hpp"
#include "support/test_vectors.hpp"

namespace tarq::crypto::vault_kdf {
namespace {

using test::error_of;

using Buffer = std::vector<std::uint8_t>;
using test::unhex;

Buffer bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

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
      ASSERT_EQ(c.at("result"), "valid");
      const auto key = pbkdf2_hmac_sha256(
          unhex(c.at("password").get<std::string>()), unhex(c.at("salt").get<std::string>()),
          c.at("iterationCount").get<std::uint32_t>(), c.at("dkLen").get<std::size_t>());
      EXPECT_EQ(as_buffer(key), unhex(c.at("dk").get<std::string>()));
      ++checked;
    }
  }
  EXPECT_EQ(checked, 60);
}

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
  EXPECT_EQ(key, pbkdf2_hmac_sha256(bytes_of("correct horse"), salt, 600000, 32));
  EXPECT_EQ(key, derive_vault_key("correct horse", salt));

  const auto ciphertext = vault_encrypt(VaultKey(key.data(), kKeySize), bytes_of("{\"a\":1}"));
  const auto other = derive_vault_key("correct horsf", salt);
  EXPECT_EQ(error_of([&] { vault_decrypt(VaultKey(other.data(), kKeySize), ciphertext); }),
            "vault decrypt failed: Error");
}

class VaultCipher : public ::testing::Test {
 protected:
  Buffer key_bytes = Buffer(kKeySize, 0x5a);
  VaultKey key{key_bytes.data(), kKeySize};
};

TEST_F(VaultCipher, RoundTripsWithAFreshNonceEachTime) {
  const Buffer plaintext = bytes_of("vault plaintext");
  const auto a = vault_encrypt(key, plaintext);
  const auto b = vault_encrypt(key, plaintext);
  EXPECT_EQ(a.size(), plaintext.size() + 28);
  EXPECT_NE(Buffer(a.begin(), a.begin() + 12), Buffer(b.begin(), b.begin() + 12));
  EXPECT_EQ(as_buffer(vault_decrypt(key, a)), plaintext);
  EXPECT_EQ(as_buffer(vault_decrypt(key, b)), plaintext);
}

TEST_F(VaultCipher, LengthAndTagChecks) {
  const auto empty = vault_encrypt(key, {});
  ASSERT_EQ(empty.size(), 28u);
  EXPECT_TRUE(vault_decrypt(key, empty).empty());
  EXPECT_EQ(error_of([&] { vault_decrypt(key, Buffer(empty.begin(), empty.end() - 1)); }),
            "vault blob too short");
  for (std::size_t i = 0; i < empty.size(); ++i) {
    Buffer altered = empty;
    altered[i] ^= 1;
    EXPECT_EQ(error_of([&] { vault_decrypt(key, altered); }), "vault decrypt failed: Error") << i;
  }
}

}  // namespace
}  // namespace tarq::crypto::vault_kdf
