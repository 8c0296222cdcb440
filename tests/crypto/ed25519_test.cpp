/*
 * Checks Ed25519 verification and signing against published vectors, and the handling of inputs
 * with the wrong length. The Wycheproof cases exercise only ed25519_verify, while the RFC cases
 * start from the seed and follow it through the derived public key to the signature. A bad length
 * makes verification return false but makes the key constructor throw.
 */
#include "crypto/ed25519.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "support/test_vectors.hpp"

namespace tarq::crypto {
namespace {

using test::unhex;

TEST(Ed25519, VerifiesLikeWycheproof) {
  const auto suite = test::load_test_vectors("ed25519_test.json");
  int checked = 0;
  for (const auto& group : suite.at("testGroups")) {
    const auto public_key = unhex(group.at("publicKey").at("pk").get<std::string>());
    for (const auto& c : group.at("tests")) {
      SCOPED_TRACE("tcId " + std::to_string(c.at("tcId").get<int>()));
      const auto message = unhex(c.at("msg").get<std::string>());
      const auto signature = unhex(c.at("sig").get<std::string>());
      EXPECT_EQ(ed25519_verify(public_key, message, signature), c.at("result") == "valid");
      ++checked;
    }
  }
  // An exact count, so a vector file that lost or gained cases fails here and the number must be
  // updated with it.
  EXPECT_EQ(checked, 151);
}

TEST(Ed25519, ReproducesTheRfcVectors) {
  const auto suite = test::load_test_vectors("rfc8032_ed25519_test.json");
  for (const auto& vector : suite.at("vectors")) {
    SCOPED_TRACE(vector.at("name").get<std::string>());
    const auto seed = unhex(vector.at("secret_key_hex").get<std::string>());
    const auto public_key = unhex(vector.at("public_key_hex").get<std::string>());
    const auto message = unhex(vector.at("message_hex").get<std::string>());
    const auto signature = unhex(vector.at("signature_hex").get<std::string>());

    const Ed25519SigningKey key(seed);
    // Both results are copied into vectors because the expected values decoded from hex are
    // vectors.
    EXPECT_EQ(std::vector<std::uint8_t>(key.public_key().begin(), key.public_key().end()),
              public_key);
    const auto signed_message = key.sign(message);
    EXPECT_EQ(std::vector<std::uint8_t>(signed_message.begin(), signed_message.end()), signature);
    EXPECT_TRUE(ed25519_verify(public_key, message, signature));

    // Appending a byte also works for an empty message, where there would be no byte to flip.
    auto tampered = message;
    tampered.push_back(0);
    EXPECT_FALSE(ed25519_verify(public_key, tampered, signature));
  }
}

TEST(Ed25519, RefusesWrongLengths) {
  const Ed25519SigningKey key(std::vector<std::uint8_t>(32, 7));
  const std::vector<std::uint8_t> message{1, 2, 3};
  const auto signature = key.sign(message);
  // A valid signature plus one byte: verification must not just read the first 64 bytes and ignore
  // the rest.
  std::vector<std::uint8_t> longer(signature.begin(), signature.end());
  longer.push_back(0);
  EXPECT_FALSE(ed25519_verify(key.public_key(), message, longer));
  EXPECT_FALSE(ed25519_verify(key.public_key(), message,
                              std::span<const std::uint8_t>(signature).first(63)));
  EXPECT_FALSE(ed25519_verify(std::span<const std::uint8_t>(key.public_key()).first(31), message,
                              signature));
  EXPECT_THROW(Ed25519SigningKey(std::vector<std::uint8_t>(31)), Error);
}

}  // namespace
}  // namespace tarq::crypto
