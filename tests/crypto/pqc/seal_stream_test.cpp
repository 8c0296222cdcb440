/*
 * Seals and opens envelopes piece by piece and checks the result against the one-shot seal and
 * open, and against OpenSSL. A sealing stream gives its header first, then takes the plaintext in
 * order up to the length declared at construction, and finish() yields the tag; an opening stream
 * takes the whole envelope in pieces, and finish() decides whether it was genuine. The tests rely
 * on one layout: a length byte at offset 1, the 97-byte point at 2, the 12-byte nonce at 99,
 * ciphertext from 111 and a 16-byte tag, so an envelope is 127 bytes longer than its plaintext.
 */
#include "crypto/pqc/seal_stream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "crypto/p384.hpp"
#include "crypto/pqc/envelope.hpp"
#include "support/error_of.hpp"
#include "support/openssl_reference.hpp"

namespace tarq::crypto::pqc {
namespace {

using test::error_of;
using Buffer = std::vector<std::uint8_t>;

// Starts 5, 18, 31. As 13 is odd, the values repeat only after 256 bytes, so a piece that lands at
// a wrong offset shows up unless the shift is a multiple of 256.
Buffer pattern(std::size_t size) {
  Buffer bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>(i * 13 + 5);
  return bytes;
}

// The nonce is the same on each call but the ephemeral scalar is newly generated, so two calls
// give different envelopes. A test that compares bytes has to draw once and pass the same object
// to both seals.
SealRandomness pinned_randomness() {
  const auto ephemeral = test::reference::p384_generate();
  SealRandomness randomness{SecretBytes(std::span<const std::uint8_t>(ephemeral.scalar)), {}};
  for (std::size_t i = 0; i < randomness.nonce.size(); ++i)
    randomness.nonce[i] = static_cast<std::uint8_t>(0xc0 + i);
  return randomness;
}

// Seals `plaintext` through the stream, `chunk` bytes at a time, each piece sealed in place.
Buffer stream_seal(std::span<const std::uint8_t> key, const Buffer& plaintext, std::size_t chunk,
                   const SealRandomness& randomness) {
  // The total length is fixed here, before any plaintext is seen; finish() holds the stream to it.
  SealStream stream(key, plaintext.size(), randomness);
  Buffer out(stream.header().begin(), stream.header().end());
  for (std::size_t at = 0; at < plaintext.size(); at += chunk) {
    // A copy, because sealing in place overwrites it and the caller compares against the untouched
    // plaintext. An empty plaintext skips the loop and leaves header and tag alone, 127 bytes.
    Buffer piece(plaintext.begin() + at,
                 plaintext.begin() + std::min(plaintext.size(), at + chunk));
    stream.seal(piece, piece.data());
    out.insert(out.end(), piece.begin(), piece.end());
  }
  const auto tag = stream.finish();
  out.insert(out.end(), tag.begin(), tag.end());
  EXPECT_EQ(out.size(), stream.sealed_size());
  return out;
}

// Opens `envelope` through the stream, `chunk` bytes at a time.
Buffer stream_open(std::span<const std::uint8_t> scalar, const Buffer& envelope,
                   std::size_t chunk) {
  OpenStream stream(scalar);
  Buffer plaintext;
  // One chunk of room is enough because open() releases no more bytes than it is given. It may
  // release fewer: header bytes yield nothing, and the last 16 bytes received might be the tag.
  Buffer out(chunk);
  for (std::size_t at = 0; at < envelope.size(); at += chunk) {
    const auto piece = std::span(envelope).subspan(at, std::min(chunk, envelope.size() - at));
    const std::size_t released = stream.open(piece, out.data());
    plaintext.insert(plaintext.end(), out.begin(), out.begin() + released);
  }
  // Throws when the tag does not match, so the plaintext gathered above reaches the caller only
  // after it has been authenticated.
  stream.finish();
  return plaintext;
}

class SealStreamTest : public ::testing::Test {
 protected:
  test::reference::P384KeyPair recipient = test::reference::p384_generate();
};

// Empty input, both sides of the 16-byte AES block, whole blocks, and a large size that ends 5
// bytes into a block.
const std::size_t kSizes[] = {0, 1, 15, 16, 17, 4096, (1 << 20) + 5};
// Chunks of 7 and 17 drift across block borders, while 1 << 22 exceeds the largest size, so the
// whole text goes through in a single piece.
const std::size_t kChunks[] = {1, 7, 16, 17, 65536, 1 << 22};

TEST_F(SealStreamTest, StreamedBytesEqualTheOneShotSealUnderPinnedRandomness) {
  const auto randomness = pinned_randomness();
  for (const std::size_t size : kSizes) {
    const Buffer plaintext = pattern(size);
    const auto one_shot = seal(recipient.point, plaintext, randomness);
    const Buffer expected(one_shot.begin(), one_shot.end());
    for (const std::size_t chunk : kChunks) {
      if (size > 100000 && chunk < 16)
        continue;  // a megabyte one byte at a time proves nothing more than 17 bytes do
      SCOPED_TRACE("size " + std::to_string(size) + ", chunk " + std::to_string(chunk));
      EXPECT_EQ(stream_seal(recipient.point, plaintext, chunk, randomness), expected);
    }
  }
}

// The pinned header is the one the randomness names, and OpenSSL alone opens the rest.
TEST_F(SealStreamTest, PinnedEnvelopeCarriesThePinnedPointAndNonce) {
  const auto randomness = pinned_randomness();
  const Buffer plaintext = pattern(1000);
  const Buffer sealed = stream_seal(recipient.point, plaintext, 333, randomness);
  const auto field = std::span<const std::uint8_t>(sealed);
  // Computed from the scalar rather than read from the stream, so a header holding some other
  // point fails.
  const auto point = p384::point_of_scalar(randomness.ephemeral_scalar.span());
  EXPECT_TRUE(std::equal(point.begin(), point.end(), field.subspan(2, 97).begin()));
  EXPECT_TRUE(
      std::equal(randomness.nonce.begin(), randomness.nonce.end(), field.subspan(99, 12).begin()));
  // The x coordinate has 48 bytes; its first 32 serve as the AES-256 key with no further
  // derivation.
  const auto shared_x = test::reference::p384_shared_x(recipient.scalar, field.subspan(2, 97));
  // For the 1000-byte plaintext the ciphertext covers offsets 111 to 1110 and the tag the 16 bytes
  // after it, 1127 in all.
  EXPECT_EQ(
      test::reference::aes256gcm_decrypt(std::span(shared_x).first(32), field.subspan(99, 12),
                                         field.subspan(111, plaintext.size()), field.last(16)),
      plaintext);
}

TEST_F(SealStreamTest, EachDirectionOpensWhatTheOtherSealed) {
  for (const std::size_t size : kSizes) {
    const Buffer plaintext = pattern(size);
    const auto one_shot = seal(recipient.point, plaintext);
    const Buffer one_shot_bytes(one_shot.begin(), one_shot.end());
    for (const std::size_t chunk : kChunks) {
      if (size > 100000 && chunk < 16)
        continue;
      SCOPED_TRACE("size " + std::to_string(size) + ", chunk " + std::to_string(chunk));
      EXPECT_EQ(stream_open(recipient.scalar, one_shot_bytes, chunk), plaintext);
      // Fresh randomness for each round, since nothing here is compared byte for byte with another
      // envelope.
      const Buffer streamed =
          stream_seal(recipient.point, plaintext, chunk, draw_seal_randomness());
      const auto opened = open(recipient.scalar, streamed);
      EXPECT_EQ(Buffer(opened.begin(), opened.end()), plaintext);
    }
  }
}

// The envelope is 12388 + 127 = 12515 bytes, so in pieces of 4096 the last one has 227 bytes and
// holds each altered byte. Plaintext from the first three pieces is out by then, which is why a
// caller must not act on it before finish() returns.
TEST_F(SealStreamTest, TamperedLastChunkReleasesPlaintextButNeverFinishes) {
  const Buffer plaintext = pattern(3 * 4096 + 100);
  auto sealed = seal(recipient.point, plaintext);
  Buffer envelope(sealed.begin(), sealed.end());
  for (const std::size_t from_end : {1, 16, 17, 50}) {  // tag bytes and last ciphertext bytes
    Buffer altered = envelope;
    altered[altered.size() - from_end] ^= 0x01;
    SCOPED_TRACE("byte " + std::to_string(from_end) + " from the end");
    EXPECT_EQ(error_of([&] { stream_open(recipient.scalar, altered, 4096); }),
              "aes-gcm decrypt: Error");
  }
}

// Too short wins over any header fault, whatever the pieces; the header is judged as soon
// as 127 bytes are in, before any later byte arrives.
TEST_F(SealStreamTest, OpenChecksTheHeaderOnceAShortestEnvelopeIsIn) {
  const auto sealed = seal(recipient.point, pattern(500));
  Buffer envelope(sealed.begin(), sealed.end());
  Buffer bad_length = envelope;
  // The length byte now says 98 where the point has 97 bytes.
  bad_length[1] = 0x62;

  Buffer out(envelope.size());
  // 111 bytes already hold the whole header and 126 is one short of the smallest envelope. In both
  // cases open() stays quiet about the bad length and finish() reports the short payload.
  for (const std::size_t first : {111, 126}) {
    OpenStream stream(recipient.scalar);
    EXPECT_EQ(stream.open(std::span(bad_length).first(first), out.data()), 0u);
    EXPECT_EQ(error_of([&] { stream.finish(); }), "payload too short");
  }
  OpenStream stream(recipient.scalar);
  EXPECT_EQ(stream.open(std::span(bad_length).first(126), out.data()), 0u);
  // This single byte is the 127th (2 + 97 + 12 + 16), and it is what triggers the header check.
  EXPECT_EQ(error_of([&] { stream.open(std::span(bad_length).subspan(126, 1), out.data()); }),
            "unexpected ephPub length 98");

  // Construction accepts the key; it is judged together with the header, at the 127th byte.
  OpenStream wrong_key(Buffer(48, 0));
  EXPECT_EQ(error_of([&] { wrong_key.open(std::span(envelope).first(127), out.data()); }),
            "invalid recipient priv: Error");
}

// Excess is refused by the very seal() call that brings it, but a shortfall can be known only at
// finish(), when no more input can follow.
TEST_F(SealStreamTest, SealHoldsTheStreamToItsDeclaredLength) {
  const Buffer plaintext = pattern(10);
  Buffer out(11);
  SealStream longer(recipient.point, 10);
  EXPECT_EQ(error_of([&] { longer.seal(pattern(11), out.data()); }),
            "plaintext is longer than the declared 10 bytes");
  SealStream shorter(recipient.point, 10);
  shorter.seal(std::span(plaintext).first(4), out.data());
  EXPECT_EQ(error_of([&] { shorter.finish(); }),
            "plaintext ended after 4 of the declared 10 bytes");
}

TEST_F(SealStreamTest, RefusesWhatTheOneShotSealRefuses) {
  EXPECT_EQ(error_of([&] { SealStream(Buffer(96, 4), 1); }),
            "recipient public key must be 97 bytes (uncompressed SEC1)");
  Buffer off_curve = recipient.point;
  // Changes the last byte of y. For a given x only y and p - y lie on the curve, so the length is
  // right but the point is not.
  off_curve[96] ^= 1;
  EXPECT_EQ(error_of([&] { SealStream(off_curve, 1); }), "invalid recipient pubkey: Error");
  EXPECT_EQ(error_of([&] { SealStream(recipient.point, aes_gcm::kMaxPlaintext + 1); }),
            "aes-gcm encrypt: Error");
  // Nothing is sealed: the size follows from the declared length, so the largest accepted length
  // can be tested without allocating it.
  EXPECT_EQ(SealStream(recipient.point, aes_gcm::kMaxPlaintext).sealed_size(),
            aes_gcm::kMaxPlaintext + 127);
}

}  // namespace
}  // namespace tarq::crypto::pqc
