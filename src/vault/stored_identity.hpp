#pragma once

#include <string>

#include "crypto/secret_bytes.hpp"

namespace tarq::vault {

// What the vault keeps between runs: the relay token, the identifiers the relay gave, and
// the vault plaintext (the decrypted vault blob with the key pairs).
struct StoredIdentity {
  std::string jwt;
  std::string agent_id;
  std::string did;
  crypto::SecretBytes vault_plaintext;

  // A usable identity has a token and key material; otherwise the device links anew.
  bool present() const { return !jwt.empty() && !vault_plaintext.empty(); }
};

}  // namespace tarq::vault
