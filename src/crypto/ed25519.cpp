/*
 * Signs and verifies Ed25519 messages through OpenSSL. The signing key stores its seed and the
 * public key derived from it at construction, and rebuilds the OpenSSL key object for each
 * signature. Failures while deriving or signing throw, whereas verification answers false for
 * every kind of failure. Failed OpenSSL calls have their error queue cleared here.
 */
#include "crypto/ed25519.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

#include "base/error.hpp"

namespace tarq::crypto {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

// The caller owns the returned key object, which is freed at the end of the calling method; only
// the seed lasts between calls.
Key private_key(const SecretBytes& seed) {
  Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!key) {
    // OpenSSL's error queue is per thread and keeps old entries, which unrelated code on this
    // thread could later take for its own failure.
    ERR_clear_error();
    throw Error("ed25519 key from seed failed");
  }
  return key;
}

}  // namespace

Ed25519SigningKey::Ed25519SigningKey(std::span<const std::uint8_t> seed) : seed_(seed) {
  if (seed.size() != kEd25519SeedSize)
    throw Error("ed25519 seed is " + std::to_string(seed.size()) + " bytes, expected 32");
  const auto key = private_key(seed_);
  // In and out value: the buffer's capacity going in, the number of bytes written coming out. The
  // comparison below ensures that the whole array was filled.
  std::size_t length = public_key_.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), public_key_.data(), &length) != 1 ||
      length != public_key_.size()) {
    ERR_clear_error();
    throw Error("ed25519 public key derivation failed");
  }
}

Ed25519Signature Ed25519SigningKey::sign(std::span<const std::uint8_t> message) const {
  const auto key = private_key(seed_);
  Context context(EVP_MD_CTX_new());
  Ed25519Signature signature{};
  std::size_t length = signature.size();
  // The digest argument is null because Ed25519 does its own hashing. It also needs the whole
  // message in one call, so there is no piecewise update here.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), signature.data(), &length, message.data(), message.size()) !=
          1 ||
      length != signature.size()) {
    ERR_clear_error();
    throw Error("ed25519 signing failed");
  }
  return signature;
}

bool ed25519_verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature) {
  // Wrong sizes are an ordinary "not valid", so callers can pass input of any length without
  // checking it first.
  if (public_key.size() != kEd25519PublicKeySize || signature.size() != kEd25519SignatureSize)
    return false;
  // OpenSSL's verification decodes the key point and refuses a non-canonical S itself.
  Key key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  Context context(EVP_MD_CTX_new());
  // Only a return of exactly 1 counts as valid: OpenSSL reports a bad signature as 0 and may
  // report other errors as negative values, which would convert to true.
  const bool valid =
      key && context &&
      EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
      EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(),
                       message.size()) == 1;
  if (!valid)
    ERR_clear_error();
  return valid;
}

}  // namespace tarq::crypto
