/*
 * Wraps OpenSSL's P-384 operations behind fixed-size big-endian byte strings. Bytes become a key
 * through import_point or import_scalar, which check the input and hand a parameter list to
 * from_params; public_point and secret_scalar go back from a key to bytes. point_of_scalar works
 * directly on the curve group, and shared_x combines two keys. The import functions report bad
 * input as null, while the exporting and computing ones throw. The group and its order are set up
 * on first use and then shared by all callers.
 */
#include "crypto/p384.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <algorithm>
#include <cstring>

#include "base/error.hpp"

namespace tarq::crypto::p384 {
namespace {

constexpr char kGroupName[] = "secp384r1";

struct ContextFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using Context = std::unique_ptr<EVP_PKEY_CTX, ContextFree>;

// Clears the number before freeing it. Public coordinates go through the same deleter, so one type
// serves both.
struct BignumClearFree {
  void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
using Bignum = std::unique_ptr<BIGNUM, BignumClearFree>;

struct ParamsFree {
  void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};
struct ParamBuilderFree {
  void operator()(OSSL_PARAM_BLD* builder) const { OSSL_PARAM_BLD_free(builder); }
};
struct GroupFree {
  void operator()(EC_GROUP* group) const { EC_GROUP_free(group); }
};
struct PointFree {
  void operator()(EC_POINT* point) const { EC_POINT_free(point); }
};

// Created on the first call and kept until the process ends; the language runs this initialisation
// once even when threads race. A null result is kept too, so each later call throws again.
const EC_GROUP& group() {
  static const std::unique_ptr<EC_GROUP, GroupFree> instance(
      EC_GROUP_new_by_curve_name(NID_secp384r1));
  if (!instance)
    throw Error("P-384 group unavailable");
  return *instance;
}

// The group order as 48 big-endian bytes, for range checks by plain byte comparison.
const std::array<std::uint8_t, kScalarSize>& order_bytes() {
  static const auto bytes = [] {
    std::array<std::uint8_t, kScalarSize> out{};
    if (BN_bn2binpad(EC_GROUP_get0_order(&group()), out.data(), out.size()) != kScalarSize)
      throw Error("P-384 order unavailable");
    return out;
  }();
  return bytes;
}

// `selection` tells OpenSSL which parts to import: the public key for import_point, the key pair
// for import_scalar. Any failing step gives null, and the context is freed either way.
Key from_params(const OSSL_PARAM* params, int selection) {
  Context ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, selection, const_cast<OSSL_PARAM*>(params)) != 1) {
    return nullptr;
  }
  return Key(key);
}

// The number comes from OpenSSL's secure heap when that is enabled, and is flagged so that OpenSSL
// picks constant-time routines where it has them. The flag must be set before the number is used
// in arithmetic.
Bignum scalar_bignum(std::span<const std::uint8_t> scalar) {
  Bignum bn(BN_secure_new());
  if (!bn || !BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), bn.get()))
    throw Error("Error");
  BN_set_flags(bn.get(), BN_FLG_CONSTTIME);
  return bn;
}

// Pads with leading zeros, so a coordinate whose value is 5 becomes 47 zero bytes and then 0x05.
// Without the padding Y would not start at a fixed offset.
void write_coordinate(const BIGNUM* value, std::uint8_t* out) {
  if (BN_bn2binpad(value, out, kScalarSize) != static_cast<int>(kScalarSize))
    throw Error("coordinate does not fit in 48 bytes");
}

}  // namespace

void KeyFree::operator()(EVP_PKEY* key) const {
  EVP_PKEY_free(key);
}

Key import_point(std::span<const std::uint8_t> point) {
  // OpenSSL also takes compressed and hybrid forms; only the uncompressed one is ours.
  if (point.size() != kPointSize || point[0] != 0x04)
    return nullptr;
  // The list only points at the caller's bytes and at kGroupName, so it must not outlive them. The
  // length 0 makes OpenSSL measure the name itself.
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(kGroupName),
                                       0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY,
                                        const_cast<std::uint8_t*>(point.data()), point.size()),
      OSSL_PARAM_construct_end()};
  // The import decodes the point with an on-curve check.
  return from_params(params, EVP_PKEY_PUBLIC_KEY);
}

bool is_valid_scalar(std::span<const std::uint8_t> scalar) {
  if (scalar.size() != kScalarSize)
    return false;
  const bool zero = std::all_of(scalar.begin(), scalar.end(), [](auto b) { return b == 0; });
  const auto& order = order_bytes();
  // Both sides are 48 big-endian bytes, so byte order is numeric order. A scalar equal to the
  // group order is not less and is refused.
  return !zero &&
         std::lexicographical_compare(scalar.begin(), scalar.end(), order.begin(), order.end());
}

Key import_scalar(std::span<const std::uint8_t> scalar) {
  if (!is_valid_scalar(scalar))
    return nullptr;
  // Only the curve name and the scalar go in, no public point; SealStream gets the matching point
  // from point_of_scalar instead.
  const Bignum secret = scalar_bignum(scalar);
  std::unique_ptr<OSSL_PARAM_BLD, ParamBuilderFree> builder(OSSL_PARAM_BLD_new());
  if (!builder ||
      OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, kGroupName, 0) !=
          1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, secret.get()) != 1) {
    return nullptr;
  }
  // Freed with the secret part cleared (the builder copies a secure BIGNUM into secure
  // memory).
  const std::unique_ptr<OSSL_PARAM, ParamsFree> params(OSSL_PARAM_BLD_to_param(builder.get()));
  if (!params)
    return nullptr;
  return from_params(params.get(), EVP_PKEY_KEYPAIR);
}

Key generate() {
  Key key(EVP_EC_gen(kGroupName));
  if (!key)
    throw Error("P-384 key generation failed");
  return key;
}

Point public_point(EVP_PKEY* key) {
  BIGNUM* x = nullptr;
  BIGNUM* y = nullptr;
  const bool ok = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_X, &x) == 1 &&
                  EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_Y, &y) == 1;
  // Owned before `ok` is tested, so that X is freed when reading Y fails.
  const Bignum owned_x(x), owned_y(y);
  if (!ok)
    throw Error("key has no public point");
  Point point;
  point[0] = 0x04;
  write_coordinate(x, point.data() + 1);
  write_coordinate(y, point.data() + 1 + kScalarSize);
  return point;
}

SecretBytes secret_scalar(EVP_PKEY* key) {
  BIGNUM* secret = nullptr;
  const bool ok = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &secret) == 1;
  const Bignum owned(secret);
  if (!ok)
    throw Error("key has no secret scalar");
  SecretBytes out(kScalarSize);
  if (BN_bn2binpad(secret, out.data(), kScalarSize) != static_cast<int>(kScalarSize))
    throw Error("secret scalar longer than 48 bytes");
  return out;
}

Point point_of_scalar(std::span<const std::uint8_t> scalar) {
  if (!is_valid_scalar(scalar))
    throw Error("scalar is zero or not below the group order");
  const Bignum secret = scalar_bignum(scalar);
  const std::unique_ptr<EC_POINT, PointFree> product(EC_POINT_new(&group()));
  Point point;
  if (!product ||
      EC_POINT_mul(&group(), product.get(), secret.get(), nullptr, nullptr, nullptr) != 1 ||
      EC_POINT_point2oct(&group(), product.get(), POINT_CONVERSION_UNCOMPRESSED, point.data(),
                         point.size(), nullptr) != kPointSize) {
    throw Error("Error");
  }
  return point;
}

SecretBytes shared_x(EVP_PKEY* own, EVP_PKEY* peer) {
  Context ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr));
  SecretBytes x(kScalarSize);
  // Goes in as the room in `x` and comes back as the bytes written, which the last condition
  // requires to be exactly 48.
  std::size_t length = x.size();
  // The peer was validated when it was imported (import_point); a second, full check here
  // would cost another scalar multiplication per envelope.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer_ex(ctx.get(), peer, 0) != 1 ||
      EVP_PKEY_derive(ctx.get(), x.data(), &length) != 1 || length != kScalarSize) {
    throw Error("Error");
  }
  return x;
}

}  // namespace tarq::crypto::p384
