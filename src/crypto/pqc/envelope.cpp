/*
 * Seals or opens a whole envelope in memory by running the piecewise streams over one buffer. Both
 * seal overloads build a SealStream for the plaintext's exact size and pass it to seal_whole; open
 * feeds an OpenStream once and then has it check the tag.
 */
#include "crypto/pqc/envelope.hpp"

#include <algorithm>

#include "base/error.hpp"
#include "crypto/secret_bytes.hpp"

namespace tarq::crypto::pqc {
namespace {

// Header, ciphertext and tag fill the buffer without gaps: 10 plaintext bytes give 137, with
// ciphertext at 111 to 120 and the tag at 121 to 136.
util::Bytes seal_whole(SealStream stream, std::span<const std::uint8_t> plaintext) {
  util::Bytes out;
  out.resize(stream.sealed_size());
  const auto header = stream.header();
  std::copy(header.begin(), header.end(), out.begin());
  stream.seal(plaintext, out.data() + kHeaderSize);
  const auto tag = stream.finish();
  std::copy(tag.begin(), tag.end(), out.end() - tag.size());
  return out;
}

}  // namespace

util::Bytes seal(std::span<const std::uint8_t> recipient_public_key,
                 std::span<const std::uint8_t> plaintext) {
  return seal_whole(SealStream(recipient_public_key, plaintext.size()), plaintext);
}

util::Bytes seal(std::span<const std::uint8_t> recipient_public_key,
                 std::span<const std::uint8_t> plaintext, const SealRandomness& randomness) {
  return seal_whole(SealStream(recipient_public_key, plaintext.size(), randomness), plaintext);
}

util::Bytes open(std::span<const std::uint8_t> recipient_private_key,
                 std::span<const std::uint8_t> envelope) {
  // Also keeps the size subtraction below from wrapping; exactly 127 bytes means an empty
  // plaintext.
  if (envelope.size() < kOverhead)
    throw Error("payload too short");
  OpenStream stream(recipient_private_key);
  util::Bytes plaintext;
  plaintext.resize(envelope.size() - kOverhead);
  // Everything but the tag comes out of this one call; the tag is checked by finish().
  stream.open(envelope, plaintext.data());
  try {
    stream.finish();
  } catch (...) {
    // Unauthenticated plaintext never leaves this function.
    wipe(plaintext);
    throw;
  }
  return plaintext;
}

}  // namespace tarq::crypto::pqc
