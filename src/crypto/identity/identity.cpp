/*
 * Turns the vault plaintext into the agent's keys. parse_vault_blob reads the JSON into a
 * VaultBlob, then copies or decodes the parts it needs into an Identity. The P-384 secret goes
 * through decode_p384_private_key, which has OpenSSL parse the document and then checks the curve,
 * the scalar's range and the public key before handing out the bare scalar. A failed check throws,
 * so a caller gets a complete Identity or none.
 */
#include "crypto/identity/identity.hpp"

#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/evp.h>

#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "util/base64.hpp"
#include "util/json/record.hpp"

namespace tarq::crypto::identity {
namespace {

// The vault blob's fields; byte arrays are JSON arrays of integers 0 to 255.
struct VaultBlob {
  std::vector<std::uint8_t> public_key_raw;
  std::vector<std::uint8_t> private_key_raw;
  std::string public_key_hex;
  std::string algorithm;
  std::optional<std::string> signing_pub_key_b64;
  std::optional<std::vector<std::uint8_t>> signing_private_raw;

  // A vector frees its storage without clearing it, so both private arrays are zeroed here, also
  // when a later step of parsing throws.
  ~VaultBlob() {
    wipe(private_key_raw);
    if (signing_private_raw)
      wipe(*signing_private_raw);
  }
};

void read_json(const util::json::Node& node, VaultBlob& out) {
  util::json::Record record("VaultBlob");
  record.required("publicKeyRaw", out.public_key_raw);
  record.required("privateKeyRaw", out.private_key_raw);
  record.with_default("publicKeyHex", out.public_key_hex, "");
  record.with_default("algorithm", out.algorithm, "");
  record.optional("signingPubKeyB64", out.signing_pub_key_b64);
  record.optional("signingPrivateRaw", out.signing_private_raw);
  record.read(node);
}

struct DecoderFree {
  void operator()(OSSL_DECODER_CTX* ctx) const { OSSL_DECODER_CTX_free(ctx); }
};

// The secret scalar of a DER PKCS#8 PrivateKeyInfo holding a P-384 ECPrivateKey.
SecretBytes decode_p384_private_key(std::span<const std::uint8_t> der) {
  EVP_PKEY* decoded = nullptr;
  const std::unique_ptr<OSSL_DECODER_CTX, DecoderFree> decoder(OSSL_DECODER_CTX_new_for_pkey(
      &decoded, "DER", "PrivateKeyInfo", "EC", EVP_PKEY_KEYPAIR, nullptr, nullptr));
  if (!decoder)
    throw Error("no PKCS#8 decoder for EC keys");
  const unsigned char* data = der.data();
  std::size_t length = der.size();
  // The decoder moves `data` and `length` past what it consumed, which is what the trailing-bytes
  // check below relies on: 185 bytes given and 180 used leave 5.
  if (OSSL_DECODER_from_data(decoder.get(), &data, &length) != 1 || decoded == nullptr)
    throw Error("not a DER PKCS#8 PrivateKeyInfo of an elliptic-curve key");
  // Takes ownership before any further check, so each throw below frees the key.
  const p384::Key key(decoded);
  if (length != 0)
    throw Error("trailing bytes after the PrivateKeyInfo");
  // The decoder accepts other EC curves too, so a P-256 key gets this far and is turned away by
  // its name.
  char group[64] = {};
  if (EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                     nullptr) != 1 ||
      std::string_view(group) != "secp384r1") {
    throw Error("the key is not on the named curve P-384");
  }
  SecretBytes secret = p384::secret_scalar(key.get());
  if (!p384::is_valid_scalar(secret.span()))
    throw Error("the secret is zero or not below the group order");
  // OpenSSL computes the public key when the document has none, so this compares the
  // embedded key whenever there is one.
  if (p384::public_point(key.get()) != p384::point_of_scalar(secret.span()))
    throw Error("the embedded public key does not belong to the secret");
  return secret;
}

}  // namespace

Identity parse_vault_blob(std::span<const std::uint8_t> vault_plaintext) {
  const auto blob = with_context("vault blob is not JSON in expected schema", [&] {
    return util::json::read_text<VaultBlob>(
        {reinterpret_cast<const char*>(vault_plaintext.data()), vault_plaintext.size()});
  });
  // The destination array holds exactly 97 bytes, so this check must come before the copy.
  if (blob.public_key_raw.size() != p384::kPointSize) {
    throw Error("publicKeyRaw must be 97 bytes (uncompressed SEC1), got " +
                std::to_string(blob.public_key_raw.size()));
  }
  Identity identity;
  std::copy(blob.public_key_raw.begin(), blob.public_key_raw.end(),
            identity.public_key_raw.begin());
  identity.secret_key = with_context("decode PKCS#8 private key",
                                     [&] { return decode_p384_private_key(blob.private_key_raw); });
  // Without a private signing key both signing fields stay empty, even if the blob states a
  // signing public key.
  if (blob.signing_private_raw) {
    const auto& raw = *blob.signing_private_raw;
    // Taking the last 32 bytes of a shorter span would be undefined. A 48-byte document passes and
    // gives bytes 16 to 47 as the seed.
    if (raw.size() < kEd25519SeedSize)
      throw Error("ed25519 PKCS#8 too short: " + std::to_string(raw.size()) + " bytes");
    // The seed is the document's last 32 bytes; what precedes it is not examined.
    identity.signing_key.emplace(std::span(raw).last(kEd25519SeedSize));
    identity.signing_pub_b64 = blob.signing_pub_key_b64
                                   ? *blob.signing_pub_key_b64
                                   : util::base64_encode(identity.signing_key->public_key());
  }
  return identity;
}

}  // namespace tarq::crypto::identity
