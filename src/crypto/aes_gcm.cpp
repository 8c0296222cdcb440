#include "crypto/aes_gcm.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace tarq::crypto::aes_gcm {
namespace {

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// EVP takes lengths as int: feed large buffers in slices.
constexpr std::size_t kSlice = std::size_t{1} << 30;

bool feed(EVP_CIPHER_CTX* ctx, bool encrypt, std::span<const std::uint8_t> in, std::uint8_t* out) {
  int written = 0;
  while (!in.empty()) {
    const auto slice = in.first(std::min(in.size(), kSlice));
    const int length = static_cast<int>(slice.size());
    const int ok = encrypt ? EVP_EncryptUpdate(ctx, out, &written, slice.data(), length)
                           : EVP_DecryptUpdate(ctx, out, &written, slice.data(), length);
    if (ok != 1 || written != length)
      return false;
    in = in.subspan(slice.size());
    out += slice.size();
  }
  return true;
}

bool feed_aad(EVP_CIPHER_CTX* ctx, bool encrypt, std::span<const std::uint8_t> aad) {
  int written = 0;
  if (aad.empty())
    return true;
  const int length = static_cast<int>(aad.size());
  return (encrypt ? EVP_EncryptUpdate(ctx, nullptr, &written, aad.data(), length)
                  : EVP_DecryptUpdate(ctx, nullptr, &written, aad.data(), length)) == 1;
}

}  // namespace

bool seal_into(Key key, Nonce nonce, std::span<const std::uint8_t> aad,
               std::span<const std::uint8_t> plaintext, std::uint8_t* out) {
  CipherContext ctx(EVP_CIPHER_CTX_new());
  int written = 0;
  return ctx && aad.size() <= kSlice &&
         EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1 &&
         feed_aad(ctx.get(), true, aad) && feed(ctx.get(), true, plaintext, out) &&
         EVP_EncryptFinal_ex(ctx.get(), out + plaintext.size(), &written) == 1 && written == 0 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out + plaintext.size()) ==
             1;
}

bool open_into(Key key, Nonce nonce, std::span<const std::uint8_t> aad,
               std::span<const std::uint8_t> sealed, std::uint8_t* out) {
  if (sealed.size() < kTagSize)
    return false;
  const auto ciphertext = sealed.first(sealed.size() - kTagSize);
  // The control call takes a non-const pointer but only reads the tag.
  auto* tag = const_cast<std::uint8_t*>(sealed.data() + ciphertext.size());
  CipherContext ctx(EVP_CIPHER_CTX_new());
  int written = 0;
  const bool ok =
      ctx && aad.size() <= kSlice &&
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1 &&
      feed_aad(ctx.get(), false, aad) && feed(ctx.get(), false, ciphertext, out) &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), out + ciphertext.size(), &written) == 1 && written == 0;
  if (!ok && !ciphertext.empty()) {
    // Unauthenticated plaintext never leaves this function.
    OPENSSL_cleanse(out, ciphertext.size());
  }
  return ok;
}

}  // namespace tarq::crypto::aes_gcm
