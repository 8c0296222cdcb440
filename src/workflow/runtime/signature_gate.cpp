/*
 * Decides whether a workflow may run by checking its signature against the signer's public key. An
 * unsigned workflow is settled at once by whether its steps need a signature. For a signed one the
 * signature is decoded, signer_key supplies the key from the shared cache or the relay, and the
 * canonical bytes are verified with it.
 */
#include "workflow/runtime/signature_gate.hpp"

#include "base/error.hpp"
#include "util/base64.hpp"
#include "util/in_context.hpp"
#include "workflow/canonical_bytes.hpp"

namespace tarq::workflow::runtime {
namespace {

// The signer's key from the cache or the relay. No lock is held while the relay answers.
boost::asio::awaitable<crypto::Ed25519PublicKey> signer_key(const std::string& did,
                                                            SignerKeyCache& cache,
                                                            DidPubkeyFetcher* relay) {
  if (auto cached = cache.find(did))
    co_return *cached;
  // Tested only after a cache miss, so known signers still work without a relay.
  if (relay == nullptr)
    throw Error("no api client configured — cannot fetch pubkey for `" + did + "`");
  auto fetching = relay->fetch_did_pubkey(did);
  const auto fetched =
      co_await util::in_context("fetch pubkey for `" + did + "`", std::move(fetching));
  if (!fetched)
    throw Error("no signing pubkey registered for `" + did + "`");
  // Only a key that was found is cached; a signer without one is asked for again next time.
  cache.insert(did, *fetched);
  co_return *fetched;
}

}  // namespace

boost::asio::awaitable<void> verify_workflow_signature(const WorkflowConfig& workflow,
                                                       SignerKeyCache& cache,
                                                       DidPubkeyFetcher* relay) {
  if (!workflow.signature) {
    if (requires_signature(workflow)) {
      throw Error("workflow `" + workflow.id + "` contains exec-capable steps but is unsigned",
                  ErrorKind::kRefused);
    }
    co_return;
  }
  const auto& did = workflow.signature->signer_did;
  const auto& sig_b64 = workflow.signature->sig_b64;
  // Decoded before the key lookup, so malformed text costs no relay request.
  const auto signature = util::base64_decode(sig_b64);
  if (!signature) {
    throw Error("workflow `" + workflow.id +
                "` signature is not base64: " + util::base64_refusal(sig_b64));
  }
  const auto key = co_await signer_key(did, cache, relay);
  // Rebuilt from the parsed workflow without its signature member, since a signature cannot cover
  // itself.
  const auto bytes = canonical_bytes(workflow);
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (!crypto::ed25519_verify(key, {data, bytes.size()}, *signature)) {
    throw Error("workflow `" + workflow.id + "` signature failed verification (signer " + did +
                ")");
  }
}

}  // namespace tarq::workflow::runtime
