// The vault plaintext, as a damaged or hand-edited vault gives it: any bytes either decode
// to a usable identity or fail with an error.
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.hpp"
#include "crypto/identity/identity.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarq::crypto;
  try {
    const auto identity = identity::parse_vault_blob(std::span(data, size));
    if (!p384::is_valid_scalar(identity.secret_key.span()))
      __builtin_trap();
    if (identity.signing_key.has_value() != identity.signing_pub_b64.has_value())
      __builtin_trap();
  } catch (const tarq::Error&) {
  }
  return 0;
}
