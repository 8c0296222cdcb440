#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "crypto/aes_gcm.hpp"
#include "crypto/secret_bytes.hpp"

namespace tarq::crypto::pqc {

// The envelope's fixed parts: length word, ephemeral point and nonce before the ciphertext,
// the tag after it.
inline constexpr std::size_t kHeaderSize = 111;
inline constexpr std::size_t kOverhead = kHeaderSize + aes_gcm::kTagSize;

// The random choices of one envelope, drawn afresh for each; tests pin them.
struct SealRandomness {
  SecretBytes ephemeral_scalar;  // 48 bytes big-endian, non-zero and below the group order
  std::array<std::uint8_t, aes_gcm::kNonceSize> nonce{};
};

// Draws a scalar from the operating system's random source until it is valid, and a nonce.
SealRandomness draw_seal_randomness();

// Seals a plaintext of a length known up front, piece by piece: header(), then the
// ciphertext of each piece in order, then finish()'s tag. The bytes are exactly those of
// the one-shot `seal` with the same randomness.
class SealStream {
 public:
  // Throws the one-shot `seal`'s errors: the key length (before anything is drawn), a key
  // off the curve, a plaintext past the AES-GCM limit ("aes-gcm encrypt: Error").
  SealStream(std::span<const std::uint8_t> recipient_public_key, std::uint64_t plaintext_size);
  SealStream(std::span<const std::uint8_t> recipient_public_key, std::uint64_t plaintext_size,
             const SealRandomness& randomness);

  // plaintext_size + kOverhead.
  std::uint64_t sealed_size() const { return plaintext_size_ + kOverhead; }
  std::span<const std::uint8_t, kHeaderSize> header() const { return header_; }

  // Encrypts the next plaintext bytes into `out`, which may be the plaintext's own memory.
  // Throws when more than the declared length is given.
  void seal(std::span<const std::uint8_t> plaintext, std::uint8_t* out);
  // The tag; throws when fewer bytes than declared were sealed.
  std::array<std::uint8_t, aes_gcm::kTagSize> finish();

 private:
  SealStream(std::span<const std::uint8_t> recipient_public_key, std::uint64_t plaintext_size,
             const SealRandomness* pinned);

  std::uint64_t plaintext_size_;
  std::uint64_t sealed_ = 0;
  std::array<std::uint8_t, kHeaderSize> header_{};
  std::optional<aes_gcm::Pass> pass_;
};

// Opens an envelope that arrives piece by piece. The header is checked as soon as the
// shortest envelope's 127 bytes are in; the last 16 bytes seen are held back as the tag.
// Plaintext is released before the tag is checked: it counts only once finish() returns.
class OpenStream {
 public:
  // The recipient's 48-byte secret scalar, checked when the header is.
  explicit OpenStream(std::span<const std::uint8_t> recipient_private_key);

  // Takes the next envelope bytes and writes the plaintext they release to `out` (room for
  // envelope.size() bytes, not overlapping); returns how many bytes were written. Throws the
  // one-shot `open`'s header errors.
  std::size_t open(std::span<const std::uint8_t> envelope, std::uint8_t* out);
  // Throws "payload too short" or "aes-gcm decrypt: Error" when the envelope is not whole
  // and authentic.
  void finish();

 private:
  void start();
  std::size_t release(std::span<const std::uint8_t> bytes, std::uint8_t* out);

  SecretBytes private_key_;
  std::array<std::uint8_t, kHeaderSize> header_{};
  std::size_t header_seen_ = 0;
  std::array<std::uint8_t, aes_gcm::kTagSize> tail_{};
  std::size_t tail_size_ = 0;
  std::optional<aes_gcm::Pass> pass_;
};

}  // namespace tarq::crypto::pqc
