/*
 * Checks sealing a payload to a P-384 public key and opening it with the matching scalar. An
 * envelope is a two-byte big-endian length of 97, the ephemeral point, a 12-byte nonce, the
 * ciphertext and a 16-byte tag. The fixture tests cover round trips, fresh randomness, the order
 * of the checks and their error texts. The last test builds and reads the same layout with a
 * separate reference implementation, since round trips alone cannot show that the format is right.
 */
#include "crypto/pqc/envelope.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.hpp"
#include "crypto/p384.hpp"
#include "support/error_of.hpp"
#include "support/openssl_reference.hpp"

namespace tarq::crypto::pqc {
namespace {

using test::error_of;

using Buffer = std::vector<std::uint8_t>;

// A fresh key pair in the raw forms the envelope functions take: the point to seal to and the
// scalar to open with.
struct KeyPair {
  KeyPair() {
    const auto key = p384::generate();
    point = p384::public_point(key.get());
    scalar = p384::secret_scalar(key.get());
  }
  p384::Point point;
  SecretBytes scalar;
};

Buffer bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

Buffer as_buffer(const util::Bytes& bytes) {
  return {bytes.begin(), bytes.end()};
}

class Envelope : public ::testing::Test {
 protected:
  KeyPair recipient;
};

TEST_F(Envelope, RoundTripsPayloadsOfEverySize) {
  // 5 MiB takes the large-buffer path of the payload allocator.
  for (std::size_t size : {0, 1, 15, 16, 17, 4096, 100000, 5 << 20}) {
    Buffer plaintext(size);
    for (std::size_t i = 0; i < size; ++i)
      plaintext[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const auto envelope = seal(recipient.point, plaintext);
    // The overhead is 2 + 97 + 12 + 16 = 127 bytes, so an empty payload gives an envelope of
    // exactly 127.
    ASSERT_EQ(envelope.size(), size + 127);
    EXPECT_EQ(envelope[0], 0x00);
    EXPECT_EQ(envelope[1], 0x61);
    EXPECT_EQ(envelope[2], 0x04);
    EXPECT_EQ(as_buffer(open(recipient.scalar.span(), envelope)), plaintext);
  }
}

TEST_F(Envelope, TwoSealsDifferInEveryFieldAfterTheHeader) {
  const auto plaintext = bytes_of("the same plaintext to the same recipient");
  const auto a = seal(recipient.point, plaintext);
  const auto b = seal(recipient.point, plaintext);
  ASSERT_EQ(a.size(), b.size());
  const auto field = [](const util::Bytes& e, std::size_t from, std::size_t to) {
    return Buffer(e.begin() + from, e.begin() + to);
  };
  EXPECT_EQ(field(a, 0, 2), field(b, 0, 2));
  // Starts at 3 because byte 2 is the 0x04 prefix, which is the same in both envelopes.
  EXPECT_NE(field(a, 3, 99), field(b, 3, 99));      // ephemeral point (after its 0x04)
  EXPECT_NE(field(a, 99, 111), field(b, 99, 111));  // nonce
  EXPECT_NE(field(a, 111, a.size() - 16), field(b, 111, b.size() - 16));            // ciphertext
  EXPECT_NE(field(a, a.size() - 16, a.size()), field(b, b.size() - 16, b.size()));  // tag
}

TEST_F(Envelope, SealRefusesBadRecipientKeys) {
  const auto plaintext = bytes_of("x");
  const std::string length_error = "recipient public key must be 97 bytes (uncompressed SEC1)";
  EXPECT_EQ(error_of([&] { seal(Buffer(65, 4), plaintext); }), length_error);
  EXPECT_EQ(error_of([&] { seal(Buffer(96, 4), plaintext); }), length_error);
  EXPECT_EQ(error_of([&] { seal(Buffer(98, 4), plaintext); }), length_error);

  Buffer off_curve(recipient.point.begin(), recipient.point.end());
  // Changes the lowest bit of y while x stays the same, which takes the point off the curve.
  off_curve[96] ^= 1;
  Buffer compressed_prefix(recipient.point.begin(), recipient.point.end());
  compressed_prefix[0] = 0x02;
  Buffer zeros(97, 0);
  zeros[0] = 0x04;
  for (const auto& key : {off_curve, compressed_prefix, zeros, Buffer(97, 0)}) {
    EXPECT_EQ(error_of([&] { seal(key, plaintext); }), "invalid recipient pubkey: Error");
  }
}

// Several inputs here are wrong in more than one way, and the error shows which check ran first:
// total length, header, ephemeral point, recipient scalar, then decryption.
TEST_F(Envelope, OpenChecksInOrder) {
  const auto envelope = as_buffer(seal(recipient.point, bytes_of("payload")));
  const Buffer zero_key(48, 0);

  // Too short wins over a bad header and a bad key.
  Buffer short_envelope(126, 0xff);
  EXPECT_EQ(error_of([&] { open(zero_key, short_envelope); }), "payload too short");
  EXPECT_EQ(error_of([&] {
              open(recipient.scalar.span(), Buffer(envelope.begin(), envelope.begin() + 126));
            }),
            "payload too short");

  Buffer length_98 = envelope;
  length_98[1] = 0x62;
  EXPECT_EQ(error_of([&] { open(zero_key, length_98); }), "unexpected ephPub length 98");
  // With the bytes swapped the header reads 0x6100, which is 97 * 256 = 24832, so this pins the
  // byte order.
  Buffer swapped = envelope;
  swapped[0] = 0x61;
  swapped[1] = 0x00;
  EXPECT_EQ(error_of([&] { open(recipient.scalar.span(), swapped); }),
            "unexpected ephPub length 24832");

  Buffer compressed = envelope;
  compressed[2] = 0x02;
  EXPECT_EQ(error_of([&] { open(zero_key, compressed); }), "invalid eph pub: Error");
  Buffer off_curve = envelope;
  // Byte 98 is the last one of the ephemeral point, which fills bytes 2 to 98.
  off_curve[98] ^= 0x01;
  EXPECT_EQ(error_of([&] { open(recipient.scalar.span(), off_curve); }), "invalid eph pub: Error");

  EXPECT_EQ(error_of([&] { open(zero_key, envelope); }), "invalid recipient priv: Error");
  // All 0xff is above the group order, and the next case has the wrong length.
  EXPECT_EQ(error_of([&] { open(Buffer(48, 0xff), envelope); }), "invalid recipient priv: Error");
  EXPECT_EQ(error_of([&] { open(Buffer(47, 1), envelope); }), "invalid recipient priv: Error");

  // A valid key of someone else passes the earlier checks but yields another shared secret, so
  // only the tag check can fail.
  const KeyPair other;
  EXPECT_EQ(error_of([&] { open(other.scalar.span(), envelope); }), "aes-gcm decrypt: Error");
}

TEST_F(Envelope, AnyFlippedByteAfterTheHeaderIsRefused) {
  const auto envelope = as_buffer(seal(recipient.point, bytes_of("sixteen byte msg")));
  // Starts after the two header bytes, whose errors are covered by the test above.
  for (std::size_t i = 2; i < envelope.size(); ++i) {
    Buffer altered = envelope;
    altered[i] ^= 0x80;
    const std::string error = error_of([&] { open(recipient.scalar.span(), altered); });
    SCOPED_TRACE("byte " + std::to_string(i));
    if (i < 99) {
      // A changed ephemeral key is either off the curve or another point.
      EXPECT_TRUE(error == "invalid eph pub: Error" || error == "aes-gcm decrypt: Error") << error;
    } else {
      // Nonce, ciphertext and tag all fail in the same authentication step, so the error does not
      // tell which one was changed.
      EXPECT_EQ(error, "aes-gcm decrypt: Error");
    }
  }
}

TEST_F(Envelope, ErrorsCarryTheFixedCauseText) {
  try {
    // An empty payload still makes a full 127-byte envelope, so the length check passes and the
    // zero scalar is what gets refused.
    open(Buffer(48, 0), seal(recipient.point, {}));
    FAIL() << "opened with a zero key";
  } catch (const Error& e) {
    // The chain keeps context and cause as separate entries, which the joined text in the other
    // tests does not show.
    EXPECT_EQ(e.chain(), (std::vector<std::string>{"invalid recipient priv", "Error"}));
  }
}

// The layout built and read with OpenSSL alone, so that a mistake made the same way in
// seal and open (a field at another offset, a hashed or shifted content key) cannot pass.
TEST(EnvelopeLayout, AgreesWithAnEnvelopeBuiltByHand) {
  const auto recipient = test::reference::p384_generate();
  const auto plaintext = bytes_of("a payload of more than one AES block, not block-aligned");

  const auto sealed = as_buffer(seal(recipient.point, plaintext));
  ASSERT_EQ(sealed.size(), plaintext.size() + 127);
  EXPECT_EQ(sealed[0], 0x00);
  EXPECT_EQ(sealed[1], 97);
  const std::span<const std::uint8_t> field(sealed);
  const auto shared_x = test::reference::p384_shared_x(recipient.scalar, field.subspan(2, 97));
  // The content key is the first 32 of the 48 bytes of the shared x coordinate, used as they are
  // without a key derivation step.
  const auto content_key = std::span(shared_x).first(32);
  EXPECT_EQ(
      test::reference::aes256gcm_decrypt(content_key, field.subspan(99, 12),
                                         field.subspan(111, plaintext.size()), field.last(16)),
      plaintext);

  // Now the other direction: the reference code seals and open() reads. The fixed nonce does no
  // harm, since the ephemeral key, and with it the content key, is new on each run.
  const auto ephemeral = test::reference::p384_generate();
  const auto hand_x = test::reference::p384_shared_x(ephemeral.scalar, recipient.point);
  const Buffer nonce = {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xab};
  const auto gcm =
      test::reference::aes256gcm_encrypt(std::span(hand_x).first(32), nonce, plaintext);
  Buffer by_hand = {0x00, 0x61};
  // The order of this list is the order of the fields in the envelope.
  for (const Buffer* part : {&ephemeral.point, &nonce, &gcm.ciphertext, &gcm.tag})
    by_hand.insert(by_hand.end(), part->begin(), part->end());
  EXPECT_EQ(as_buffer(open(recipient.scalar, by_hand)), plaintext);
}

}  // namespace
}  // namespace tarq::crypto::pqc
