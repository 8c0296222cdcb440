#pragma once

#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "crypto/ed25519.hpp"

namespace tarq::workflow::runtime {

// Signer DID → Ed25519 public key, shared by every run. Entries are added on first use and
// kept until the process ends. The lock is held only inside these calls, never across a
// relay request or a verification.
class SignerKeyCache {
 public:
  std::optional<crypto::Ed25519PublicKey> find(std::string_view did) const;

  // A concurrent fetch for the same DID may store again; the later store wins.
  void insert(std::string did, const crypto::Ed25519PublicKey& key);

 private:
  mutable std::shared_mutex mutex_;
  std::map<std::string, crypto::Ed25519PublicKey, std::less<>> keys_;
};

}  // namespace tarq::workflow::runtime
