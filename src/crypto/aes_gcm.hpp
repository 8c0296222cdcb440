#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace tarq::crypto::aes_gcm {

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
// The most plaintext one key and nonce may cover: 2^36 - 32 bytes.
inline constexpr std::uint64_t kMaxPlaintext = (std::uint64_t{1} << 36) - 32;

using Key = std::span<const std::uint8_t, kKeySize>;
using Nonce = std::span<const std::uint8_t, kNonceSize>;
using Tag = std::span<std::uint8_t, kTagSize>;

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const;
};

// One AES-256-GCM pass fed piece by piece: any split of the input gives the same output as
// one call over the whole. Each call returns false when the cipher refuses (past the GCM
// limit, or a failure inside OpenSSL); the pass is then unusable.
class Pass {
 public:
  enum class Direction { kSeal, kOpen };

  // False from `ok()` when the cipher could not be set up.
  Pass(Direction direction, Key key, Nonce nonce, std::span<const std::uint8_t> aad = {});

  bool ok() const { return ok_; }
  // Writes in.size() bytes to `out`, which may be `in` itself but may not otherwise overlap.
  [[nodiscard]] bool update(std::span<const std::uint8_t> in, std::uint8_t* out);
  // Sealing: writes the tag. Opening: true only when `tag` verifies everything fed.
  [[nodiscard]] bool finish(Tag tag);

 private:
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> ctx_;
  Direction direction_;
  bool ok_;
};

// AES-256-GCM. Writes the ciphertext followed by the tag to `out`, which must hold
// plaintext.size() + kTagSize bytes and may not overlap the input. False when the cipher
// refuses (a plaintext past the GCM limit of 2^36 - 32 bytes).
[[nodiscard]] bool seal_into(Key key, Nonce nonce, std::span<const std::uint8_t> aad,
                             std::span<const std::uint8_t> plaintext, std::uint8_t* out);

// Verifies and decrypts a ciphertext followed by its tag into `out`, which must hold
// sealed.size() - kTagSize bytes. False when `sealed` is shorter than a tag or the tag
// does not verify; `out` is then zeroed.
[[nodiscard]] bool open_into(Key key, Nonce nonce, std::span<const std::uint8_t> aad,
                             std::span<const std::uint8_t> sealed, std::uint8_t* out);

}  // namespace tarq::crypto::aes_gcm
