/*
 * Encrypts and decrypts with AES-256-GCM through OpenSSL's EVP interface. A pass is set up with
 * key, nonce and additional data, fed any number of times, and finished once to produce or check
 * the tag. One flag carries the first failure through all later calls, so they do nothing more.
 * The two whole-buffer functions run a single pass and handle the layout of ciphertext followed by
 * tag.
 */
#include "crypto/aes_gcm.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>

namespace tarq::crypto::aes_gcm {
namespace {

// EVP takes lengths as int: feed large buffers in slices.
constexpr std::size_t kSlice = std::size_t{1} << 30;

}  // namespace

void CipherContextFree::operator()(EVP_CIPHER_CTX* ctx) const {
  EVP_CIPHER_CTX_free(ctx);
}

Pass::Pass(Direction direction, Key key, Nonce nonce, std::span<const std::uint8_t> aad)
    : ctx_(EVP_CIPHER_CTX_new()), direction_(direction) {
  const bool seal = direction == Direction::kSeal;
  int written = 0;
  const int length = static_cast<int>(aad.size());
  // The checks short-circuit in order: context, additional data size, key and nonce, then the data
  // itself. The size check keeps `length` within int before it is used. A null output pointer
  // tells EVP that the bytes are authenticated only. No nonce length is set, since 12 bytes is the
  // GCM default.
  ok_ = ctx_ && aad.size() <= kSlice &&
        (seal ? EVP_EncryptInit_ex(ctx_.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data())
              : EVP_DecryptInit_ex(ctx_.get(), EVP_aes_256_gcm(), nullptr, key.data(),
                                   nonce.data())) == 1 &&
        (aad.empty() ||
         (seal ? EVP_EncryptUpdate(ctx_.get(), nullptr, &written, aad.data(), length)
               : EVP_DecryptUpdate(ctx_.get(), nullptr, &written, aad.data(), length)) == 1);
}

// When opening, the bytes written here are unverified until `finish` returns true, so a caller
// must not act on them earlier.
bool Pass::update(std::span<const std::uint8_t> in, std::uint8_t* out) {
  const bool seal = direction_ == Direction::kSeal;
  // An input of 2.5 GiB goes through as slices of 1, 1 and 0.5 GiB. An empty input leaves the
  // state as it was.
  while (ok_ && !in.empty()) {
    const auto slice = in.first(std::min(in.size(), kSlice));
    const int length = static_cast<int>(slice.size());
    int written = 0;
    const int done = seal ? EVP_EncryptUpdate(ctx_.get(), out, &written, slice.data(), length)
                          : EVP_DecryptUpdate(ctx_.get(), out, &written, slice.data(), length);
    // A short write would put `out` out of step with the input, so it counts as failure.
    ok_ = done == 1 && written == length;
    in = in.subspan(slice.size());
    out += slice.size();
  }
  return ok_;
}

bool Pass::finish(Tag tag) {
  // GCM is a stream mode: the final calls produce no bytes.
  std::uint8_t none[1];
  int written = 0;
  // The order differs by direction: the tag exists only after the final call when sealing, but
  // must be supplied before it when opening, because that call does the comparison.
  if (direction_ == Direction::kSeal) {
    ok_ = ok_ && EVP_EncryptFinal_ex(ctx_.get(), none, &written) == 1 && written == 0 &&
          EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag.data()) == 1;
  } else {
    ok_ = ok_ && EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
          EVP_DecryptFinal_ex(ctx_.get(), none, &written) == 1 && written == 0;
  }
  return ok_;
}

bool seal_into(Key key, Nonce nonce, std::span<const std::uint8_t> aad,
               std::span<const std::uint8_t> plaintext, std::uint8_t* out) {
  Pass pass(Pass::Direction::kSeal, key, nonce, aad);
  return pass.update(plaintext, out) && pass.finish(Tag(out + plaintext.size(), kTagSize));
}

bool open_into(Key key, Nonce nonce, std::span<const std::uint8_t> aad,
               std::span<const std::uint8_t> sealed, std::uint8_t* out) {
  // Keeps the subtraction below from wrapping. Exactly 16 bytes is valid input: an empty
  // ciphertext whose tag is still checked.
  if (sealed.size() < kTagSize)
    return false;
  const auto ciphertext = sealed.first(sealed.size() - kTagSize);
  // `Tag` is a span of writable bytes and `sealed` is read-only, hence the local copy.
  std::uint8_t tag[kTagSize];
  std::copy(ciphertext.end(), sealed.end(), tag);
  Pass pass(Pass::Direction::kOpen, key, nonce, aad);
  const bool ok = pass.update(ciphertext, out) && pass.finish(Tag(tag, kTagSize));
  if (!ok && !ciphertext.empty()) {
    // Unauthenticated plaintext never leaves this function.
    OPENSSL_cleanse(out, ciphertext.size());
  }
  return ok;
}

}  // namespace tarq::crypto::aes_gcm
