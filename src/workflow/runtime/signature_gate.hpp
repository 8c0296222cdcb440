#pragma once

#include <boost/asio/awaitable.hpp>

#include "workflow/runtime/did_pubkey_fetcher.hpp"
#include "workflow/runtime/signer_key_cache.hpp"
#include "workflow/workflow_config.hpp"

namespace tarq::workflow::runtime {

// Decides whether `workflow` may run; returns normally to accept and throws `tarq::Error`
// with the refusal otherwise:
//   unsigned with an exec-capable step: "workflow `id` contains exec-capable steps but is
//     unsigned" (unsigned without one is accepted unchecked);
//   "workflow `id` signature is not base64: <why>";
//   the signer's key: from `cache`, else fetched through `relay` and cached —
//     "no api client configured — cannot fetch pubkey for `did`" when `relay` is null,
//     "no signing pubkey registered for `did`" when the relay has none,
//     "fetch pubkey for `did`: <cause>" for any other failure of the fetch;
//   "workflow `id` signature failed verification (signer did)" unless the signature
//     verifies over the canonical bytes (strict Ed25519).
// A present signature is always verified, also when the workflow would not need one.
// `workflow`, `cache` and `relay` must stay alive until the returned task has finished.
boost::asio::awaitable<void> verify_workflow_signature(const WorkflowConfig& workflow,
                                                       SignerKeyCache& cache,
                                                       DidPubkeyFetcher* relay);

}  // namespace tarq::workflow::runtime
