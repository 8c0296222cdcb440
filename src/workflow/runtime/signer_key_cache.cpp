/*
 * Keeps signer keys in a map under a reader-writer lock, so lookups can run side by side while an
 * insert excludes them.
 */
#include "workflow/runtime/signer_key_cache.hpp"

#include <mutex>

namespace tarq::workflow::runtime {

std::optional<crypto::Ed25519PublicKey> SignerKeyCache::find(std::string_view did) const {
  std::shared_lock lock(mutex_);
  const auto found = keys_.find(did);
  if (found == keys_.end())
    return std::nullopt;
  // Copied out while the lock is held, so a later insert cannot change the caller's key.
  return found->second;
}

void SignerKeyCache::insert(std::string did, const crypto::Ed25519PublicKey& key) {
  std::unique_lock lock(mutex_);
  keys_.insert_or_assign(std::move(did), key);
}

}  // namespace tarq::workflow::runtime
