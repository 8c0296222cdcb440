/*
 * Checks the public keys a device sends for linking and mints the identity it receives.
 * mint_identity generates a P-384 key pair and an Ed25519 signing key, puts both into a JSON
 * vault, and encrypts that under a key derived from a random password and salt. The password is
 * sealed to the device's ephemeral point, so the result carries the private keys only inside the
 * encrypted vault.
 */
#include "identity_mint.hpp"

#include <openssl/core_names.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>

#include <array>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/p384.hpp"
#include "crypto/pqc/envelope.hpp"
#include "crypto/random.hpp"
#include "crypto/secret_bytes.hpp"
#include "crypto/vault_kdf/vault_kdf.hpp"
#include "util/base64.hpp"
#include "util/hex.hpp"

namespace tarq::dev_relay {
namespace {

// The fixed start of an Ed25519 PKCS#8 document (RFC 8410); the 32-byte seed follows.
constexpr std::array<std::uint8_t, 16> kEd25519Pkcs8Prefix = {
    0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};

// Hex-encoded before use, so the password is 48 characters long.
constexpr std::size_t kPasswordBytes = 24;
constexpr std::size_t kSaltBytes = 16;

// The field name goes into the error text so the caller learns which input was refused. The exact
// length is enforced here, so later code can index the bytes.
std::vector<std::uint8_t> decode_field(std::string_view field, std::string_view text,
                                       std::size_t length) {
  auto bytes = util::base64_decode(text);
  if (!bytes)
    throw Error({"`" + std::string(field) + "` is not base64", util::base64_refusal(text)},
                ErrorKind::kInvalidInput);
  if (bytes->size() != length)
    throw Error("`" + std::string(field) + "` must be " + std::to_string(length) + " bytes, got " +
                    std::to_string(bytes->size()),
                ErrorKind::kInvalidInput);
  return std::move(*bytes);
}

struct EncoderFree {
  void operator()(OSSL_ENCODER_CTX* ctx) const { OSSL_ENCODER_CTX_free(ctx); }
};

// The PKCS#8 PrivateKeyInfo of a P-384 key pair, as the device's vault reader expects it.
crypto::SecretBytes pkcs8_der(EVP_PKEY* key) {
  std::unique_ptr<OSSL_ENCODER_CTX, EncoderFree> encoder(
      OSSL_ENCODER_CTX_new_for_pkey(key, EVP_PKEY_KEYPAIR, "DER", "PrivateKeyInfo", nullptr));
  // With a null pointer, OpenSSL allocates the output itself and the caller has to free it.
  unsigned char* data = nullptr;
  std::size_t size = 0;
  if (!encoder || OSSL_ENCODER_to_data(encoder.get(), &data, &size) != 1)
    throw Error("encode the P-384 key as PKCS#8");
  crypto::SecretBytes der(std::span<const std::uint8_t>(data, size));
  // The bytes are in `der` by now; OpenSSL's buffer held the private key too, so it is wiped as it
  // is freed.
  OPENSSL_clear_free(data, size);
  return der;
}

nlohmann::json byte_array(std::span<const std::uint8_t> bytes) {
  auto array = nlohmann::json::array();
  for (const auto byte : bytes)
    array.push_back(byte);
  return array;
}

}  // namespace

LinkKeys decode_link_keys(std::string_view ephemeral_pub_b64,
                          std::string_view attestation_pub_b64) {
  LinkKeys keys;
  keys.ephemeral_point =
      decode_field("ephemeralPubB64", ephemeral_pub_b64, crypto::p384::kPointSize);
  // 0x04 marks an uncompressed point. The import then rejects coordinates of the right size that
  // do not lie on the curve.
  if (keys.ephemeral_point[0] != 0x04 || !crypto::p384::import_point(keys.ephemeral_point))
    throw Error("`ephemeralPubB64` is not an uncompressed P-384 point on the curve",
                ErrorKind::kInvalidInput);
  keys.attestation_key =
      decode_field("attestationPubB64", attestation_pub_b64, crypto::kEd25519PublicKeySize);
  return keys;
}

MintedIdentity mint_identity(std::span<const std::uint8_t> ephemeral_point) {
  const auto key = crypto::p384::generate();
  const auto point = crypto::p384::public_point(key.get());
  const auto private_der = pkcs8_der(key.get());

  crypto::SecretBytes signing_der(kEd25519Pkcs8Prefix.size() + crypto::kEd25519SeedSize);
  std::copy(kEd25519Pkcs8Prefix.begin(), kEd25519Pkcs8Prefix.end(), signing_der.data());
  // `seed` is a view into signing_der, so filling it completes the 16 + 32 = 48 byte document in
  // place. It must be filled before the signing key is made from it.
  const auto seed = signing_der.span().subspan(kEd25519Pkcs8Prefix.size());
  crypto::fill_random(seed);
  const crypto::Ed25519SigningKey signing_key(seed);

  MintedIdentity minted;
  minted.public_key_hex = util::hex_encode(point);
  minted.signing_pub_b64 = util::base64_encode(signing_key.public_key());

  nlohmann::json blob = {{"publicKeyRaw", byte_array(point)},
                         {"privateKeyRaw", byte_array(private_der.span())},
                         {"publicKeyHex", minted.public_key_hex},
                         {"algorithm", "ECDH-P384"},
                         {"signingPubKeyB64", minted.signing_pub_b64},
                         {"signingPrivateRaw", byte_array(signing_der.span())}};
  std::string text = blob.dump();
  crypto::SecretBytes plaintext(text);
  // Wiped only after `plaintext` has taken its copy, which is what gets encrypted below.
  crypto::wipe(text);

  std::vector<std::uint8_t> password_bytes(kPasswordBytes);
  crypto::fill_random(password_bytes);
  crypto::SecretBytes password(util::hex_encode(password_bytes));
  crypto::wipe(password_bytes);
  std::vector<std::uint8_t> salt(kSaltBytes);
  crypto::fill_random(salt);

  // The key comes from the hex text, not the 24 raw bytes. The same text is sealed below, so the
  // device can derive the same key from it and the salt.
  const auto vault_key = crypto::vault_kdf::derive_vault_key(password.view(), salt);
  const auto ciphertext = crypto::vault_kdf::vault_encrypt(
      crypto::vault_kdf::VaultKey(vault_key.data(), crypto::vault_kdf::kKeySize), plaintext.span());

  minted.sealed_password = util::base64_encode(crypto::pqc::seal(ephemeral_point, password.span()));
  minted.encrypted_vault = util::base64_encode(ciphertext);
  // The salt goes out unencrypted, because the device needs it to derive the key before it can
  // open the vault.
  minted.salt = util::base64_encode(salt);
  return minted;
}

}  // namespace tarq::dev_relay
