// Envelopes arrive from other agents through the relay: any bytes either open or fail with
// an error. The input is also sealed and opened again, which must give it back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.hpp"
#include "crypto/p384.hpp"
#include "crypto/pqc/envelope.hpp"

namespace {

namespace crypto = tarq::crypto;

// The recipient's secret scalar; fuzz/corpus/envelope_open/ holds envelopes sealed to it.
const std::array<std::uint8_t, crypto::p384::kScalarSize> kRecipientScalar = [] {
  std::array<std::uint8_t, crypto::p384::kScalarSize> scalar{};
  scalar.fill(0x11);
  return scalar;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  try {
    const auto plaintext = crypto::pqc::open(kRecipientScalar, input);
    if (plaintext.size() + crypto::pqc::kOverhead != size)
      __builtin_trap();
  } catch (const tarq::Error&) {
  }

  static const auto recipient = crypto::p384::point_of_scalar(kRecipientScalar);
  crypto::pqc::SealRandomness randomness;
  std::array<std::uint8_t, crypto::p384::kScalarSize> ephemeral{};
  ephemeral.fill(0x22);
  randomness.ephemeral_scalar = crypto::SecretBytes(ephemeral);
  const auto sealed = crypto::pqc::seal(recipient, input, randomness);
  const auto opened = crypto::pqc::open(kRecipientScalar, sealed);
  if (!std::ranges::equal(opened, input))
    __builtin_trap();
  return 0;
}
