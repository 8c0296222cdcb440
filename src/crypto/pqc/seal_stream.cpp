/*
 * Produces and consumes the envelope in pieces. SealStream does its key agreement in the
 * constructor, which fills the header and sets up the AES-GCM pass; seal() then encrypts in order
 * while counting towards the declared size, and finish() yields the tag only if the count matches.
 * OpenStream collects the header and at least 16 bytes after it, then start() derives the same
 * content key from the recipient's side. From then on release() decrypts everything except the
 * latest 16 bytes, which finish() checks as the tag.
 */
#include "crypto/pqc/seal_stream.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "crypto/p384.hpp"
#include "crypto/random.hpp"

namespace tarq::crypto::pqc {
namespace {

constexpr std::size_t kPointOffset = 2;
// 2 + 97 = 99; with the 12-byte nonce the header ends at 111, which the assertion below ties to
// kHeaderSize.
constexpr std::size_t kNonceOffset = kPointOffset + p384::kPointSize;
static_assert(kNonceOffset + aes_gcm::kNonceSize == kHeaderSize);

// The primitives report no detail beyond this fixed text.
[[noreturn]] void fail(std::string context) {
  throw Error(std::vector<std::string>{std::move(context), "Error"});
}

// The content key: the first 32 bytes of the shared x-coordinate.
aes_gcm::Key content_key(const SecretBytes& shared_x) {
  return aes_gcm::Key(shared_x.data(), aes_gcm::kKeySize);
}

aes_gcm::Nonce header_nonce(const std::array<std::uint8_t, kHeaderSize>& header) {
  return aes_gcm::Nonce(header.data() + kNonceOffset, aes_gcm::kNonceSize);
}

}  // namespace

SealRandomness draw_seal_randomness() {
  SealRandomness randomness{SecretBytes(p384::kScalarSize), {}};
  // Redraws instead of reducing modulo the order, which would favour some scalars.
  do {
    fill_random(randomness.ephemeral_scalar.span());
  } while (!p384::is_valid_scalar(randomness.ephemeral_scalar.span()));
  fill_random(randomness.nonce);
  return randomness;
}

SealStream::SealStream(std::span<const std::uint8_t> recipient_public_key,
                       std::uint64_t plaintext_size)
    : SealStream(recipient_public_key, plaintext_size, nullptr) {}

SealStream::SealStream(std::span<const std::uint8_t> recipient_public_key,
                       std::uint64_t plaintext_size, const SealRandomness& randomness)
    : SealStream(recipient_public_key, plaintext_size, &randomness) {}

SealStream::SealStream(std::span<const std::uint8_t> recipient_public_key,
                       std::uint64_t plaintext_size, const SealRandomness* pinned)
    : plaintext_size_(plaintext_size) {
  if (recipient_public_key.size() != p384::kPointSize) {
    throw Error("recipient public key must be " + std::to_string(p384::kPointSize) +
                " bytes (uncompressed SEC1)");
  }
  const p384::Key recipient = p384::import_point(recipient_public_key);
  if (!recipient)
    fail("invalid recipient pubkey");
  // `drawn` keeps the fresh scalar alive for the reference below and wipes it when the constructor
  // ends. With pinned values nothing is drawn.
  const SealRandomness drawn = pinned ? SealRandomness{} : draw_seal_randomness();
  const SealRandomness& randomness = pinned ? *pinned : drawn;
  const p384::Key ephemeral = p384::import_scalar(randomness.ephemeral_scalar.span());
  if (!ephemeral)
    throw Error("ephemeral scalar is not a valid P-384 scalar");
  const SecretBytes shared = p384::shared_x(ephemeral.get(), recipient.get());

  header_[0] = 0x00;
  header_[1] = static_cast<std::uint8_t>(p384::kPointSize);
  const p384::Point point = p384::point_of_scalar(randomness.ephemeral_scalar.span());
  std::copy(point.begin(), point.end(), header_.begin() + kPointOffset);
  std::copy(randomness.nonce.begin(), randomness.nonce.end(), header_.begin() + kNonceOffset);
  pass_.emplace(aes_gcm::Pass::Direction::kSeal, content_key(shared), header_nonce(header_));
  if (!pass_->ok() || plaintext_size > aes_gcm::kMaxPlaintext)
    fail("aes-gcm encrypt");
}

void SealStream::seal(std::span<const std::uint8_t> plaintext, std::uint8_t* out) {
  // `sealed_` never exceeds the declared size, so the subtraction cannot wrap. With 100 declared
  // and 90 sealed, 11 more bytes are refused before any is encrypted.
  if (plaintext.size() > plaintext_size_ - sealed_) {
    throw Error("plaintext is longer than the declared " + std::to_string(plaintext_size_) +
                " bytes");
  }
  if (!pass_->update(plaintext, out))
    fail("aes-gcm encrypt");
  sealed_ += plaintext.size();
}

std::array<std::uint8_t, aes_gcm::kTagSize> SealStream::finish() {
  if (sealed_ != plaintext_size_) {
    throw Error("plaintext ended after " + std::to_string(sealed_) + " of the declared " +
                std::to_string(plaintext_size_) + " bytes");
  }
  std::array<std::uint8_t, aes_gcm::kTagSize> tag{};
  if (!pass_->finish(tag))
    fail("aes-gcm encrypt");
  return tag;
}

OpenStream::OpenStream(std::span<const std::uint8_t> recipient_private_key)
    : private_key_(recipient_private_key) {}

// One call may complete the header and start the body. With 100 header bytes held, a 30-byte piece
// gives 11 to the header and leaves 19, enough for start(); release() then writes 3 bytes and
// keeps 16.
std::size_t OpenStream::open(std::span<const std::uint8_t> envelope, std::uint8_t* out) {
  if (header_seen_ < kHeaderSize) {
    const std::size_t taken = std::min(envelope.size(), kHeaderSize - header_seen_);
    std::copy_n(envelope.begin(), taken, header_.begin() + header_seen_);
    header_seen_ += taken;
    envelope = envelope.subspan(taken);
  }
  if (!pass_) {
    // The header is judged only once a whole shortest envelope is in, so that a short one
    // fails as too short whatever its header holds.
    if (header_seen_ < kHeaderSize || tail_size_ + envelope.size() < aes_gcm::kTagSize) {
      // These bytes fit in `tail_`, being fewer than 16 with those already held; while the header
      // is incomplete there is nothing left to copy.
      std::copy(envelope.begin(), envelope.end(), tail_.begin() + tail_size_);
      tail_size_ += envelope.size();
      return 0;
    }
    start();
  }
  return release(envelope, out);
}

void OpenStream::start() {
  const unsigned length_word = (unsigned{header_[0]} << 8) | header_[1];
  if (length_word != p384::kPointSize)
    throw Error("unexpected ephPub length " + std::to_string(length_word));
  const p384::Key ephemeral =
      p384::import_point(std::span(header_).subspan(kPointOffset, p384::kPointSize));
  if (!ephemeral)
    fail("invalid eph pub");
  const p384::Key recipient = p384::import_scalar(private_key_.span());
  if (!recipient)
    fail("invalid recipient priv");
  const SecretBytes shared = p384::shared_x(recipient.get(), ephemeral.get());
  pass_.emplace(aes_gcm::Pass::Direction::kOpen, content_key(shared), header_nonce(header_));
  // The pass now has the content key, so the secret scalar is wiped here and not only when the
  // stream is destroyed.
  private_key_ = SecretBytes();
  if (!pass_->ok())
    fail("aes-gcm decrypt");
}

// The held-back tail followed by `bytes` is one run, all of it ciphertext but its last 16
// bytes, which become the new tail.
std::size_t OpenStream::release(std::span<const std::uint8_t> bytes, std::uint8_t* out) {
  const std::size_t total = tail_size_ + bytes.size();
  if (total <= aes_gcm::kTagSize) {
    std::copy(bytes.begin(), bytes.end(), tail_.begin() + tail_size_);
    tail_size_ = total;
    return 0;
  }
  // Ciphertext must be decrypted in arrival order, the old tail first. With 16 held and 10 new
  // bytes, 10 come from the tail and none from `bytes`; with 40 new, 16 and 24.
  const std::size_t ready = total - aes_gcm::kTagSize;
  const std::size_t from_tail = std::min(tail_size_, ready);
  const std::size_t from_bytes = ready - from_tail;
  if (!pass_->update(std::span(tail_).first(from_tail), out) ||
      !pass_->update(bytes.first(from_bytes), out + from_tail)) {
    fail("aes-gcm decrypt");
  }
  // In the 10-byte case the 6 tail bytes left move to the front and the new 10 follow. Source and
  // destination may overlap, hence memmove.
  std::memmove(tail_.data(), tail_.data() + from_tail, tail_size_ - from_tail);
  std::copy(bytes.begin() + from_bytes, bytes.end(), tail_.begin() + (tail_size_ - from_tail));
  tail_size_ = aes_gcm::kTagSize;
  return ready;
}

// No pass means that start() has not succeeded, as when fewer than 127 bytes arrived. Once it has,
// release() keeps `tail_` at exactly 16 bytes, the length of a tag.
void OpenStream::finish() {
  if (!pass_)
    throw Error("payload too short");
  if (!pass_->finish(tail_))
    fail("aes-gcm decrypt");
}

}  // namespace tarq::crypto::pqc
