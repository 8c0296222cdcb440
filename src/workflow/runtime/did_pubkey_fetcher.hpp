#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "crypto/ed25519.hpp"

namespace tarq::workflow::runtime {

// Where the signature gate gets a signer's public key that it has not cached yet: the
// relay's GET "/did/pubkey/" + DID, implemented by the relay client.
class DidPubkeyFetcher {
 public:
  virtual ~DidPubkeyFetcher() = default;

  // The signer's 32-byte Ed25519 key, or nullopt when the relay answers 404 (no key
  // registered). Every other failure throws `tarq::Error` with its own message (transport,
  // status, body, "base64 decode: …", "signing pubkey for `did` is 33 bytes, expected 32").
  virtual boost::asio::awaitable<std::optional<crypto::Ed25519PublicKey>> fetch_did_pubkey(
      std::string did) = 0;
};

}  // namespace tarq::workflow::runtime
