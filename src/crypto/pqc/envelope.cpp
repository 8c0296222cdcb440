#include "crypto/pqc/envelope.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "crypto/aes_gcm.hpp"
#include "crypto/p384.hpp"
#include "crypto/random.hpp"

namespace tarq::crypto::pqc {
namespace {

constexpr std::size_t kPointOffset = 2;
constexpr std::size_t kNonceOffset = kPointOffset + p384::kPointSize;
constexpr std::size_t kCiphertextOffset = kNonceOffset + aes_gcm::kNonceSize;
static_assert(kCiphertextOffset + aes_gcm::kTagSize == kOverhead);

// The primitives report no detail beyond this fixed text.
[[noreturn]] void fail(std::string context) {
  throw Error(std::vector<std::string>{std::move(context), "Error"});
}

// The content key: the first 32 bytes of the shared x-coordinate.
aes_gcm::Key content_key(const SecretBytes& shared_x) {
  return aes_gcm::Key(shared_x.data(), aes_gcm::kKeySize);
}

}  // namespace

util::Bytes seal(std::span<const std::uint8_t> recipient_public_key,
                 std::span<const std::uint8_t> plaintext) {
  if (recipient_public_key.size() != p384::kPointSize) {
    throw Error("recipient public key must be " + std::to_string(p384::kPointSize) +
                " bytes (uncompressed SEC1)");
  }
  const p384::Key recipient = p384::import_point(recipient_public_key);
  if (!recipient)
    fail("invalid recipient pubkey");

  const p384::Key ephemeral = p384::generate();
  const p384::Point ephemeral_point = p384::public_point(ephemeral.get());
  const SecretBytes shared = p384::shared_x(ephemeral.get(), recipient.get());

  util::Bytes out;
  out.resize(plaintext.size() + kOverhead);
  out[0] = 0x00;
  out[1] = static_cast<std::uint8_t>(p384::kPointSize);
  std::copy(ephemeral_point.begin(), ephemeral_point.end(), out.begin() + kPointOffset);
  const std::span<std::uint8_t> nonce(out.data() + kNonceOffset, aes_gcm::kNonceSize);
  fill_random(nonce);
  if (!aes_gcm::seal_into(content_key(shared), aes_gcm::Nonce(nonce.data(), nonce.size()), {},
                          plaintext, out.data() + kCiphertextOffset)) {
    fail("aes-gcm encrypt");
  }
  return out;
}

util::Bytes open(std::span<const std::uint8_t> recipient_private_key,
                 std::span<const std::uint8_t> envelope) {
  if (envelope.size() < kOverhead)
    throw Error("payload too short");
  const unsigned length_word = (unsigned{envelope[0]} << 8) | envelope[1];
  if (length_word != p384::kPointSize)
    throw Error("unexpected ephPub length " + std::to_string(length_word));
  const p384::Key ephemeral = p384::import_point(envelope.subspan(kPointOffset, p384::kPointSize));
  if (!ephemeral)
    fail("invalid eph pub");
  const p384::Key recipient = p384::import_scalar(recipient_private_key);
  if (!recipient)
    fail("invalid recipient priv");

  const aes_gcm::Nonce nonce(envelope.data() + kNonceOffset, aes_gcm::kNonceSize);
  const auto sealed = envelope.subspan(kCiphertextOffset);
  const SecretBytes shared = p384::shared_x(recipient.get(), ephemeral.get());
  util::Bytes plaintext;
  plaintext.resize(sealed.size() - aes_gcm::kTagSize);
  if (!aes_gcm::open_into(content_key(shared), nonce, {}, sealed, plaintext.data()))
    fail("aes-gcm decrypt");
  return plaintext;
}

}  // namespace tarq::crypto::pqc
