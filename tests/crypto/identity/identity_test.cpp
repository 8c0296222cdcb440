/*
 * Checks how a vault blob, a JSON document holding a P-384 key pair and an optional Ed25519
 * signing key, is parsed into an Identity. The fixture makes a fresh key pair for each test and
 * writes it as JSON, and small DER builders produce private key documents that a normal encoder
 * would not emit. Tests pass the text through parse and compare either the resulting fields or the
 * error message. Error prefixes tell the stages apart: schema errors come from the JSON, and
 * PKCS#8 errors from the private key inside it.
 */
#include "crypto/identity/identity.hpp"

#include <gtest/gtest.h>

#include <openssl/ec.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>

#include "base/error.hpp"
#include "support/error_of.hpp"
#include "support/openssl_reference.hpp"
#include "support/test_vectors.hpp"
#include "util/base64.hpp"

namespace tarq::crypto::identity {
namespace {

using test::error_of;

using Buffer = std::vector<std::uint8_t>;
using test::unhex;

// DER length octets (short or one/two-byte long form).
Buffer der_length(std::size_t length) {
  if (length < 0x80)
    return {static_cast<std::uint8_t>(length)};
  // From 128 up, the first octet gives the number of length octets that follow: 200 becomes 81 c8.
  if (length < 0x100)
    return {0x81, static_cast<std::uint8_t>(length)};
  // Two octets, high byte first: 300 is 0x012c and becomes 82 01 2c. Content must stay below 65536
  // bytes, as higher bits of the length are cut off.
  return {0x82, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

// Wraps content as one DER element: tag, length, content. Nested calls build a document from the
// inside out, so each outer length counts the complete inner elements.
Buffer der(std::uint8_t tag, const Buffer& content) {
  Buffer out{tag};
  const auto length = der_length(content.size());
  out.insert(out.end(), length.begin(), length.end());
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Buffer concat(std::initializer_list<Buffer> parts) {
  Buffer out;
  for (const auto& part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A PKCS#8 PrivateKeyInfo of an EC key on `curve_oid`, holding an ECPrivateKey with the
// secret encoded as given and, when given, a public point.
Buffer pkcs8(const Buffer& secret, const std::optional<Buffer>& point,
             const Buffer& curve_oid = unhex("2b81040022")) {
  const Buffer algorithm =
      der(0x30, concat({der(0x06, unhex("2a8648ce3d0201")), der(0x06, curve_oid)}));
  Buffer ec_private_key = concat({der(0x02, {0x01}), der(0x04, secret)});
  if (point) {
    // A BIT STRING starts with an octet counting the unused bits of its last byte, which is 0 for
    // whole bytes.
    Buffer bit_string{0x00};
    bit_string.insert(bit_string.end(), point->begin(), point->end());
    // The public point is optional in ECPrivateKey and goes under the explicit context tag [1],
    // after the secret.
    ec_private_key = concat({ec_private_key, der(0xa1, der(0x03, bit_string))});
  }
  // The ECPrivateKey is itself encoded DER, carried as the content of an OCTET STRING.
  return der(0x30, concat({der(0x02, {0x00}), algorithm, der(0x04, der(0x30, ec_private_key))}));
}

// Writes bytes as a JSON array of decimal numbers, the form the raw key fields use: {1, 255}
// becomes [1,255].
std::string json_bytes(const Buffer& bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i)
    out += (i ? "," : "") + std::to_string(bytes[i]);
  return out + "]";
}

Identity parse(std::string_view json) {
  return parse_vault_blob({reinterpret_cast<const std::uint8_t*>(json.data()), json.size()});
}

// Holds a fresh key pair in each form the tests need: raw point and scalar as expected results,
// and PKCS#8 DER as input.
class VaultBlobTest : public ::testing::Test {
 protected:
  VaultBlobTest() {
    const auto key = p384::generate();
    point = p384::public_point(key.get());
    scalar = p384::secret_scalar(key.get());
    // This encoding comes from the reference helper and not from pkcs8() above, so the usual input
    // does not depend on the hand-written builder.
    private_der = test::reference::pkcs8_der(key.get());
  }

  // The extra text is pasted in before the closing brace, so it must start with a comma. It can
  // add fields or repeat one that is already there.
  std::string blob(const std::string& extra = "") const {
    return R"({"publicKeyRaw":)" + json_bytes(Buffer(point.begin(), point.end())) +
           R"(,"privateKeyRaw":)" + json_bytes(private_der) + extra + "}";
  }
  // Here `der` is the private key document to embed and hides the der() function.
  std::string blob_with_private(const Buffer& der) const {
    return R"({"publicKeyRaw":)" + json_bytes(Buffer(point.begin(), point.end())) +
           R"(,"privateKeyRaw":)" + json_bytes(der) + "}";
  }

  p384::Point point;
  SecretBytes scalar;
  Buffer private_der;
};

TEST_F(VaultBlobTest, KeyPairOnly) {
  // The additional fields, one of them nested, must be accepted, and publicKeyHex need not match
  // the raw key.
  const auto identity =
      parse(blob(R"(,"publicKeyHex":"ab","algorithm":"P-384","extra":{"a":[1]})"));
  EXPECT_EQ(identity.public_key_raw, point);
  EXPECT_EQ(identity.secret_key, scalar);
  EXPECT_FALSE(identity.signing_key);
  EXPECT_FALSE(identity.signing_pub_b64);
  // A signing public key alone gives no signing identity.
  const auto without_private =
      parse(blob(R"(,"signingPubKeyB64":"AAAA","signingPrivateRaw":null)"));
  EXPECT_FALSE(without_private.signing_key);
  EXPECT_FALSE(without_private.signing_pub_b64);
}

TEST_F(VaultBlobTest, PositionalForm) {
  const auto identity = parse("[" + json_bytes(Buffer(point.begin(), point.end())) + "," +
                              json_bytes(private_der) + "]");
  EXPECT_EQ(identity.secret_key, scalar);
  // Two elements are enough for the array form, but one is not, and the error then names the full
  // count of 6.
  EXPECT_NE(error_of([&] {
              parse("[" + json_bytes(Buffer(point.begin(), point.end())) + "]");
            }).find("struct VaultBlob with 6 elements"),
            std::string::npos);
}

TEST_F(VaultBlobTest, SchemaErrors) {
  const std::string prefix = "vault blob is not JSON in expected schema: ";
  const std::string b64 = util::base64_encode(
      std::string_view(reinterpret_cast<const char*>(point.data()), point.size()));
  // In order: base64 in place of a byte array, text after the document, no JSON at all, a repeated
  // field, a number too large for a byte, a missing public key, and a string for the signing key.
  // Three of them have an empty private key and still give the schema error, so the shape is
  // checked before that key is decoded.
  for (const std::string& text :
       {std::string(R"({"publicKeyRaw":")") + b64 + R"(","privateKeyRaw":[]})", blob() + " x",
        std::string("not json"), blob(R"(,"publicKeyRaw":[1])"),
        std::string(R"({"publicKeyRaw":[256],"privateKeyRaw":[]})"),
        std::string(R"({"privateKeyRaw":[]})"), blob(R"(,"signingPrivateRaw":"AAAA")")}) {
    const auto error = error_of([&] { parse(text); });
    EXPECT_EQ(error.substr(0, prefix.size()), prefix) << text << " → " << error;
  }
  EXPECT_NE(error_of([&] {
              parse(blob(R"(,"publicKeyRaw":[1])"));
            }).find("duplicate field `publicKeyRaw`"),
            std::string::npos);
}

TEST_F(VaultBlobTest, PublicKeyLengthOnly) {
  EXPECT_EQ(error_of([&] {
              // 65 bytes is the size of an uncompressed P-256 point, 1 + 2 * 32, where P-384 needs
              // 1 + 2 * 48 = 97.
              parse(R"({"publicKeyRaw":)" + json_bytes(Buffer(65, 4)) + R"(,"privateKeyRaw":)" +
                    json_bytes(private_der) + "}");
            }),
            "publicKeyRaw must be 97 bytes (uncompressed SEC1), got 65");
  // All zeros is no valid point and does not belong to the private key, yet it is accepted:
  // parsing compares neither.
  const auto zeros = parse(R"({"publicKeyRaw":)" + json_bytes(Buffer(97, 0)) +
                           R"(,"privateKeyRaw":)" + json_bytes(private_der) + "}");
  EXPECT_EQ(zeros.public_key_raw, p384::Point{});
}

TEST_F(VaultBlobTest, Pkcs8Forms) {
  const Buffer secret(scalar.data(), scalar.data() + scalar.size());
  const Buffer own_point(point.begin(), point.end());
  // Hand-written documents with and without the embedded public key.
  EXPECT_EQ(parse(blob_with_private(pkcs8(secret, own_point))).secret_key, scalar);
  EXPECT_EQ(parse(blob_with_private(pkcs8(secret, std::nullopt))).secret_key, scalar);

  // A short encoding of a small scalar is left-padded to 48 bytes.
  Buffer small(48, 0);
  for (std::size_t i = 8; i < 48; ++i)
    small[i] = static_cast<std::uint8_t>(i);
  // Drops the eight leading zeros, leaving 40 bytes that parsing must pad back to 48.
  const Buffer small_encoding(small.begin() + 8, small.end());
  EXPECT_EQ(parse(blob_with_private(pkcs8(small_encoding, std::nullopt))).secret_key.view(),
            std::string_view(reinterpret_cast<const char*>(small.data()), small.size()));
}

TEST_F(VaultBlobTest, Pkcs8Refusals) {
  const std::string prefix = "decode PKCS#8 private key: ";
  const Buffer secret(scalar.data(), scalar.data() + scalar.size());
  const auto other = p384::generate();
  const auto other_point = p384::public_point(other.get());
  // The group order is the smallest nonzero value out of range, as valid secrets run from 1 to the
  // order minus one.
  const Buffer order = unhex(
      "ffffffffffffffffffffffffffffffffffffffffffffffffc7634d81f4372ddf581a0db248b0a77aecec196accc5"
      "2973");
  const auto p256 = EVP_EC_gen("P-256");
  // Each case is wrong in its own way, so only the shared prefix of the message is compared. The
  // trailing byte follows a document that is otherwise valid, which shows that the whole input has
  // to be consumed.
  const std::vector<std::pair<std::string, Buffer>> cases = {
      {"zero secret", pkcs8(Buffer(48, 0), std::nullopt)},
      {"secret equal to the order", pkcs8(order, std::nullopt)},
      {"embedded key of another secret",
       pkcs8(secret, Buffer(other_point.begin(), other_point.end()))},
      {"P-256 key", test::reference::pkcs8_der(p256)},
      {"P-256 curve id", pkcs8(secret, std::nullopt, unhex("2a34f550b5620524"))},
      {"garbage", Buffer{0x30, 0x03, 0x02, 0x01, 0x00}},
      {"empty", Buffer{}},
      {"trailing byte", concat({private_der, Buffer{0x00}})},
  };
  // The cases already hold the encoded bytes, so the key is no longer needed.
  EVP_PKEY_free(p256);
  for (const auto& [name, der] : cases) {
    const auto error = error_of([&] { parse(blob_with_private(der)); });
    EXPECT_EQ(error.substr(0, prefix.size()), prefix) << name << " → " << error;
  }
}

TEST_F(VaultBlobTest, Ed25519KeyFromTheLastThirtyTwoBytes) {
  const auto rfc = test::load_test_vectors("rfc8032_ed25519_test.json");
  const auto& vector = rfc.at("vectors").at(0);
  const Buffer seed = unhex(vector.at("secret_key_hex").get<std::string>());
  const Buffer public_key = unhex(vector.at("public_key_hex").get<std::string>());
  const std::string public_b64 = util::base64_encode(
      std::string_view(reinterpret_cast<const char*>(public_key.data()), public_key.size()));
  const Buffer standard = concat({unhex("302e020100300506032b657004220420"), seed});
  // A 39-byte document whose first 7 bytes are not DER: it still gives the same key, because only
  // the last 32 bytes count.
  const Buffer odd_prefix = concat({Buffer(7, 0xee), seed});

  for (const auto& document : {standard, seed, odd_prefix}) {
    const auto identity = parse(blob(R"(,"signingPrivateRaw":)" + json_bytes(document)));
    ASSERT_TRUE(identity.signing_key);
    const auto derived = identity.signing_key->public_key();
    EXPECT_EQ(Buffer(derived.begin(), derived.end()), public_key);
    EXPECT_EQ(identity.signing_pub_b64, public_b64);
    // Base64 turns 32 bytes into 44 characters, padding included.
    EXPECT_EQ(identity.signing_pub_b64->size(), 44u);
  }
  // RFC 8032 signatures are deterministic: the key signs the vector's message exactly.
  const auto identity = parse(blob(R"(,"signingPrivateRaw":)" + json_bytes(standard)));
  const auto signature =
      identity.signing_key->sign(unhex(vector.at("message_hex").get<std::string>()));
  EXPECT_EQ(Buffer(signature.begin(), signature.end()),
            unhex(vector.at("signature_hex").get<std::string>()));

  // A stated public key is taken as it is.
  const auto stated =
      parse(blob(R"(,"signingPubKeyB64":"c3RhdGVk","signingPrivateRaw":)" + json_bytes(standard)));
  // The stated text is not the key derived from the seed, so this would fail if parsing recomputed
  // or compared it.
  EXPECT_EQ(stated.signing_pub_b64, "c3RhdGVk");

  // With one byte less than a seed there are no last 32 bytes to take.
  EXPECT_EQ(
      error_of([&] {
        parse(blob(R"(,"signingPrivateRaw":)" + json_bytes(Buffer(seed.begin() + 1, seed.end()))));
      }),
      "ed25519 PKCS#8 too short: 31 bytes");
}

}  // namespace
}  // namespace tarq::crypto::identity
