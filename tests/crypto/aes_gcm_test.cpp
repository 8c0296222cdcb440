/*
 * Checks AES-GCM opening and sealing against published vectors, and the refusal of input too short
 * to hold a tag. Each vector's ciphertext and tag are joined into one buffer, the form that
 * open_into reads and seal_into writes. The caller supplies the nonce, so sealing a valid message
 * again must give the same bytes.
 */
#include "crypto/aes_gcm.hpp"

#include <gtest/gtest.h>

#include "support/test_vectors.hpp"

namespace tarq::crypto::aes_gcm {
namespace {

using test::unhex;

// Every case of the groups with the parameters the agent uses: 256-bit key, 96-bit
// nonce, 128-bit tag.
TEST(AesGcm, AgreesWithWycheproof) {
  const auto suite = test::load_test_vectors("aes_gcm_test.json");
  int checked = 0;
  for (const auto& group : suite.at("testGroups")) {
    if (group.at("keySize") != 256 || group.at("ivSize") != 96 || group.at("tagSize") != 128)
      continue;
    for (const auto& c : group.at("tests")) {
      SCOPED_TRACE("tcId " + std::to_string(c.at("tcId").get<int>()));
      const auto key = unhex(c.at("key").get<std::string>());
      const auto nonce = unhex(c.at("iv").get<std::string>());
      const auto aad = unhex(c.at("aad").get<std::string>());
      const auto msg = unhex(c.at("msg").get<std::string>());
      auto sealed = unhex(c.at("ct").get<std::string>());
      const auto tag = unhex(c.at("tag").get<std::string>());
      sealed.insert(sealed.end(), tag.begin(), tag.end());
      const bool valid = c.at("result") == "valid";

      std::vector<std::uint8_t> opened(sealed.size() - kTagSize);
      EXPECT_EQ(open_into(Key(key.data(), kKeySize), Nonce(nonce.data(), kNonceSize), aad, sealed,
                          opened.data()),
                valid);
      if (valid) {
        EXPECT_EQ(opened, msg);
        std::vector<std::uint8_t> resealed(msg.size() + kTagSize);
        ASSERT_TRUE(seal_into(Key(key.data(), kKeySize), Nonce(nonce.data(), kNonceSize), aad, msg,
                              resealed.data()));
        EXPECT_EQ(resealed, sealed);
      } else {
        // A refused open must leave the output zeroed, so that a caller never finds
        // unauthenticated plaintext in it.
        EXPECT_EQ(opened, std::vector<std::uint8_t>(opened.size(), 0));
      }
      ++checked;
    }
  }
  // If the filter matched no group, the loops would pass without testing anything.
  EXPECT_GT(checked, 60);
}

TEST(AesGcm, RefusesInputShorterThanATag) {
  // One byte short of a tag: an unchecked unsigned subtraction of kTagSize would wrap to a huge
  // plaintext length.
  const std::vector<std::uint8_t> key(kKeySize), nonce(kNonceSize), sealed(kTagSize - 1);
  std::uint8_t out[1];
  EXPECT_FALSE(
      open_into(Key(key.data(), kKeySize), Nonce(nonce.data(), kNonceSize), {}, sealed, out));
}

}  // namespace
}  // namespace tarq::crypto::aes_gcm
