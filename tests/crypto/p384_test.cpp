#include "crypto/p384.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/error.hpp"
#include "support/test_vectors.hpp"

namespace tarq::crypto::p384 {
namespace {

using test::unhex;

// Wycheproof writes the scalar as a signed integer (a leading 00 when the top bit is
// set); the agent's form is exactly 48 bytes.
std::vector<std::uint8_t> scalar_of(const std::string& hex) {
  auto bytes = unhex(hex);
  while (bytes.size() > kScalarSize && bytes.front() == 0)
    bytes.erase(bytes.begin());
  bytes.insert(bytes.begin(), kScalarSize - std::min(kScalarSize, bytes.size()), 0);
  return bytes;
}

// The ECDH of the envelope agrees with every valid case and refuses every invalid
// point; the one "acceptable" case is a compressed point, which the agent refuses.
TEST(P384, EcdhAgreesWithWycheproofEcpointSuite) {
  const auto suite = test::load_test_vectors("ecdh_secp384r1_ecpoint_test.json");
  int valid = 0;
  for (const auto& group : suite.at("testGroups")) {
    for (const auto& c : group.at("tests")) {
      SCOPED_TRACE("tcId " + std::to_string(c.at("tcId").get<int>()));
      const auto point = unhex(c.at("public").get<std::string>());
      const auto scalar = scalar_of(c.at("private").get<std::string>());
      const Key own = import_scalar(scalar);
      ASSERT_TRUE(own);
      const Key peer = import_point(point);
      if (c.at("result") == "valid") {
        ASSERT_TRUE(peer);
        const SecretBytes x = shared_x(own.get(), peer.get());
        EXPECT_EQ(std::vector<std::uint8_t>(x.data(), x.data() + x.size()),
                  unhex(c.at("shared").get<std::string>()));
        ++valid;
      } else {
        EXPECT_FALSE(peer);
      }
    }
  }
  EXPECT_EQ(valid, 771);
}

TEST(P384, ScalarRange) {
  const std::vector<std::uint8_t> zero(kScalarSize, 0);
  const auto order = unhex(
      "ffffffffffffffffffffffffffffffffffffffffffffffffc7634d81f4372ddf581a0db248b0a77aecec196accc5"
      "2973");
  auto below = order;
  below.back() -= 1;
  auto one = zero;
  one.back() = 1;
  EXPECT_FALSE(is_valid_scalar(zero));
  EXPECT_FALSE(is_valid_scalar(order));
  EXPECT_FALSE(is_valid_scalar(std::vector<std::uint8_t>(kScalarSize, 0xff)));
  EXPECT_FALSE(is_valid_scalar(std::vector<std::uint8_t>(47, 1)));
  EXPECT_TRUE(is_valid_scalar(below));
  EXPECT_TRUE(is_valid_scalar(one));
  EXPECT_FALSE(import_scalar(zero));
  EXPECT_FALSE(import_scalar(order));
  EXPECT_TRUE(import_scalar(below));
}

TEST(P384, GeneratedKeyRoundTripsThroughItsParts) {
  const Key key = generate();
  const SecretBytes scalar = secret_scalar(key.get());
  const Point point = public_point(key.get());
  EXPECT_EQ(point_of_scalar(scalar.span()), point);
  EXPECT_TRUE(import_point(point));
  EXPECT_THROW(point_of_scalar(std::vector<std::uint8_t>(kScalarSize, 0)), Error);
}

}  // namespace
}  // namespace tarq::crypto::p384
