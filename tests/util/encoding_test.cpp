/*
 * Checks the Base64 and hex helpers in both directions. Decoding is strict: each byte string has a
 * single accepted Base64 text, and refused input gives an empty optional, with base64_refusal()
 * naming the reason.
 */
#include <gtest/gtest.h>

#include "util/base64.hpp"
#include "util/hex.hpp"

namespace tarq::util {
namespace {

std::string as_text(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

TEST(Base64, RoundTripsTheRfcVectors) {
  const std::pair<std::string, std::string> vectors[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64_encode(plain), encoded);
    const auto decoded = base64_decode(encoded);
    ASSERT_TRUE(decoded) << encoded;
    EXPECT_EQ(as_text(*decoded), plain);
  }
}

// Zh== and Zm9= have the right shape but leave bits set that belong to no byte: h is 33 (100001),
// and its last four bits should be zero, as in g, 32 (100000).
TEST(Base64, RefusesEverythingButCanonicalText) {
  for (const char* text : {"Zg", "Zg=", "Zh==", "Zm9=", "Zm8", "Z===", "====", "Zm 9v", "Zm9v\n",
                           "Zm-v", "Zm_v", "Zg==Zg==", "=Zg="}) {
    EXPECT_FALSE(base64_decode(text)) << text;
  }
}

TEST(Base64, SaysWhyItRefuses) {
  // Symbols are given as decimal character codes: 45 is '-', 61 '=', 104 'h' and 57 '9'. An empty
  // reason means that the text is accepted, so it has to agree with base64_decode().
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Zg", "invalid length 2"},
      {"Zm-v", "invalid symbol 45 at offset 2"},
      {"Zg=a", "invalid symbol 61 at offset 2"},
      {"Z===", "invalid symbol 61 at offset 1"},
      {"Zh==", "invalid last symbol 104 at offset 1"},
      {"Zm9=", "invalid last symbol 57 at offset 2"},
      {"Zm9v", ""},
      {"Zg==", ""},
  };
  for (const auto& [text, reason] : cases) {
    EXPECT_EQ(base64_refusal(text), reason) << text;
    EXPECT_EQ(base64_decode(text).has_value(), reason.empty()) << text;
  }
}

TEST(Hex, EitherCaseInStrictOut) {
  EXPECT_EQ(hex_encode(std::vector<std::uint8_t>{0x00, 0xab, 0xff}), "00abff");
  EXPECT_EQ(hex_decode("00AbfF"), (std::vector<std::uint8_t>{0x00, 0xab, 0xff}));
  // An odd number of digits is refused, as is a character that is no hex digit.
  EXPECT_FALSE(hex_decode("abc"));
  EXPECT_FALSE(hex_decode("zz"));
}

}  // namespace
}  // namespace tarq::util
