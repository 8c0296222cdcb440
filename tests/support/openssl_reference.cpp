/*
 * Does AES-256-GCM, P-384 key generation, ECDH and PKCS#8 encoding by calling OpenSSL directly on
 * plain byte buffers. Both cipher directions start from gcm_context, and p384_key turns raw points
 * and scalars into the key objects that ECDH needs. A failed OpenSSL call becomes an exception,
 * except that a failing last step of decryption gives an empty result. Most OpenSSL objects sit in
 * Owned handles, so an exception on the way still frees them.
 */
#include "support/openssl_reference.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace tarq::test::reference {
namespace {

// One deleter serves all these types, as the pointer type selects the overload. unique_ptr does
// not call it for null, so a result can be wrapped first and checked afterwards. BN_clear_free
// also wipes the number, which here is a private scalar.
struct Free {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
  void operator()(BIGNUM* number) const { BN_clear_free(number); }
  void operator()(OSSL_PARAM_BLD* builder) const { OSSL_PARAM_BLD_free(builder); }
  void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

void check(bool ok, const char* what) {
  if (!ok)
    throw std::runtime_error(std::string("openssl reference: ") + what + " failed");
}

int size_of(Bytes bytes) {
  return static_cast<int>(bytes.size());
}

Owned<EVP_CIPHER_CTX> gcm_context(bool encrypt, Bytes key, Bytes nonce) {
  // OpenSSL gets bare pointers below and reads 32 and 12 bytes whatever the spans hold, so the
  // sizes are checked first. 12 bytes is its default GCM nonce length, so no call to set the
  // length is needed.
  check(key.size() == 32 && nonce.size() == 12, "AES-256-GCM key or nonce size");
  Owned<EVP_CIPHER_CTX> context(EVP_CIPHER_CTX_new());
  check(context != nullptr, "EVP_CIPHER_CTX_new");
  check(EVP_CipherInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data(),
                          encrypt ? 1 : 0) == 1,
        "EVP_CipherInit_ex");
  return context;
}

// A P-384 key from its parameters: the point, the scalar, or both.
Owned<EVP_PKEY> p384_key(Bytes point, Bytes scalar) {
  Owned<OSSL_PARAM_BLD> builder(OSSL_PARAM_BLD_new());
  check(builder != nullptr, "OSSL_PARAM_BLD_new");
  check(OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, "P-384", 0) == 1,
        "push group name");
  // The builder keeps only a pointer to the number until OSSL_PARAM_BLD_to_param runs, so the
  // owner has to live outside the block that fills it.
  Owned<BIGNUM> secret;
  if (!point.empty())
    check(OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                           point.size()) == 1,
          "push public key");
  if (!scalar.empty()) {
    secret.reset(BN_bin2bn(scalar.data(), size_of(scalar), nullptr));
    check(secret != nullptr, "BN_bin2bn");
    check(OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, secret.get()) == 1,
          "push private key");
  }
  Owned<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(builder.get()));
  check(params != nullptr, "OSSL_PARAM_BLD_to_param");

  Owned<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  check(context != nullptr && EVP_PKEY_fromdata_init(context.get()) == 1, "EVP_PKEY_fromdata_init");
  EVP_PKEY* key = nullptr;
  // A point alone makes a public key, enough for the peer in ECDH. As soon as there is a scalar,
  // the key is imported as a pair, even without a point.
  const int selection = scalar.empty() ? EVP_PKEY_PUBLIC_KEY : EVP_PKEY_KEYPAIR;
  check(EVP_PKEY_fromdata(context.get(), &key, selection, params.get()) == 1, "EVP_PKEY_fromdata");
  return Owned<EVP_PKEY>(key);
}

}  // namespace

GcmSealed aes256gcm_encrypt(Bytes key, Bytes nonce, Bytes plaintext) {
  const auto context = gcm_context(true, key, nonce);
  // GCM output is as long as its input, so the 16 extra bytes are only room to spare. For 5 bytes
  // of plaintext the buffer has 21, `length` becomes 5, the final call adds 0, and the resize
  // leaves 5.
  GcmSealed sealed{Buffer(plaintext.size() + 16), Buffer(16)};
  int length = 0;
  check(EVP_EncryptUpdate(context.get(), sealed.ciphertext.data(), &length, plaintext.data(),
                          size_of(plaintext)) == 1,
        "EVP_EncryptUpdate");
  int final_length = 0;
  check(EVP_EncryptFinal_ex(context.get(), sealed.ciphertext.data() + length, &final_length) == 1,
        "EVP_EncryptFinal_ex");
  sealed.ciphertext.resize(static_cast<std::size_t>(length + final_length));
  // The tag covers the whole message, so it can be read only after the final call.
  check(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, 16, sealed.tag.data()) == 1,
        "EVP_CTRL_GCM_GET_TAG");
  return sealed;
}

// A wrong key or nonce size throws; only a failure in the final step comes back as nullopt.
std::optional<Buffer> aes256gcm_decrypt(Bytes key, Bytes nonce, Bytes ciphertext, Bytes tag) {
  const auto context = gcm_context(false, key, nonce);
  Buffer plaintext(ciphertext.size() + 16);
  int length = 0;
  check(EVP_DecryptUpdate(context.get(), plaintext.data(), &length, ciphertext.data(),
                          size_of(ciphertext)) == 1,
        "EVP_DecryptUpdate");
  // The control call takes a pointer to non-const data, so it gets a copy of the tag.
  Buffer expected_tag(tag.begin(), tag.end());
  // The tag has to be set before the final call, which is where it is compared.
  check(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, size_of(tag),
                            expected_tag.data()) == 1,
        "EVP_CTRL_GCM_SET_TAG");
  int final_length = 0;
  // By now the buffer already holds decrypted bytes that have not been authenticated; returning
  // nullopt keeps them from the caller.
  if (EVP_DecryptFinal_ex(context.get(), plaintext.data() + length, &final_length) != 1)
    return std::nullopt;
  plaintext.resize(static_cast<std::size_t>(length + final_length));
  return plaintext;
}

P384KeyPair p384_generate() {
  Owned<EVP_PKEY> key(EVP_EC_gen("P-384"));
  check(key != nullptr, "EVP_EC_gen");
  // 97 bytes are the prefix 0x04 and two coordinates of 48 bytes each. The check below refuses any
  // other form, such as a compressed point of 49 bytes.
  P384KeyPair pair{Buffer(97), Buffer(48)};
  std::size_t point_size = 0;
  check(EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, pair.point.data(),
                                        pair.point.size(), &point_size) == 1 &&
            point_size == 97 && pair.point[0] == 0x04,
        "uncompressed public point");
  // Given a null pointer, the call allocates the number and leaves it to the caller to free, hence
  // the owner right after the check.
  BIGNUM* secret = nullptr;
  check(EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &secret) == 1,
        "EVP_PKEY_get_bn_param");
  const Owned<BIGNUM> owned_secret(secret);
  // Pads with zeros in front, so a scalar whose value fits in 47 bytes still fills 48.
  check(BN_bn2binpad(secret, pair.scalar.data(), 48) == 48, "BN_bn2binpad");
  return pair;
}

Buffer p384_shared_x(Bytes own_scalar, Bytes peer_point) {
  const auto own = p384_key({}, own_scalar);
  const auto peer = p384_key(peer_point, {});
  Owned<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr));
  check(context != nullptr && EVP_PKEY_derive_init(context.get()) == 1, "EVP_PKEY_derive_init");
  check(EVP_PKEY_derive_set_peer(context.get(), peer.get()) == 1, "EVP_PKEY_derive_set_peer");
  Buffer x(48);
  // Goes in as the room in `x` and comes back as the number of bytes written.
  std::size_t size = x.size();
  check(EVP_PKEY_derive(context.get(), x.data(), &size) == 1 && size == 48, "EVP_PKEY_derive");
  return x;
}

Buffer pkcs8_der(EVP_PKEY* key) {
  OSSL_ENCODER_CTX* ctx =
      OSSL_ENCODER_CTX_new_for_pkey(key, EVP_PKEY_KEYPAIR, "DER", "PrivateKeyInfo", nullptr);
  unsigned char* data = nullptr;
  std::size_t length = 0;
  // With `data` null the encoder allocates the buffer itself. The context is freed before the
  // result is looked at, so success and failure both release it.
  const bool encoded = ctx != nullptr && OSSL_ENCODER_to_data(ctx, &data, &length) == 1;
  OSSL_ENCODER_CTX_free(ctx);
  if (!encoded)
    throw std::runtime_error("PKCS#8 encoding failed");
  // The bytes are copied because the encoder's buffer belongs to OpenSSL's allocator and must go
  // back through OPENSSL_free.
  Buffer out(data, data + length);
  OPENSSL_free(data);
  return out;
}

}  // namespace tarq::test::reference
