/*
 * Signs small workflow documents with a fixed key, passes them through verify_workflow_signature
 * and compares either "accepted" or the exact refusal text. The fixture ties the parts together:
 * signed_workflow() makes the input, the fake relay answers key lookups by DID, and gate() turns a
 * thrown Error into a string. The key cache and the relay's lookup counter live as long as one
 * test, so calls within a test affect each other and their order matters.
 */
#include "workflow/runtime/signature_gate.hpp"

#include <gtest/gtest.h>

#include <map>
#include <variant>

#include "base/error.hpp"
#include "support/run_async.hpp"
#include "util/base64.hpp"
#include "workflow/canonical_bytes.hpp"

namespace tarq::workflow::runtime {
namespace {

constexpr char kDid[] = "did:key:signer";

// Stands in for the relay: a key, a 404, or a failure per DID, and a count of lookups.
class FakeRelay : public DidPubkeyFetcher {
 public:
  using Answer = std::variant<crypto::Ed25519PublicKey, std::nullopt_t, std::string>;

  // The count goes up before the answer is examined, so refused and failed lookups are counted
  // too. A DID with no entry makes at() throw std::out_of_range, which gate() does not catch, so a
  // test must register each DID it expects to be looked up.
  boost::asio::awaitable<std::optional<crypto::Ed25519PublicKey>> fetch_did_pubkey(
      std::string did) override {
    ++lookups;
    const auto& answer = answers.at(did);
    if (const auto* failure = std::get_if<std::string>(&answer))
      throw Error(*failure);
    if (const auto* key = std::get_if<crypto::Ed25519PublicKey>(&answer))
      co_return *key;
    co_return std::nullopt;
  }

  std::map<std::string, Answer> answers;
  int lookups = 0;
};

class SignatureGate : public ::testing::Test {
 protected:
  // The seed is 32 bytes of value 42, so each test signs with the same key pair. The relay knows
  // that key from the start; tests of relay failures overwrite the entry.
  SignatureGate() : signer_(std::vector<std::uint8_t>(32, 42)) {
    relay_.answers[kDid] = signer_.public_key();
  }

  WorkflowConfig signed_workflow(std::string_view document) const {
    auto workflow = parse(document);
    // The bytes are taken while the workflow still has no signature, and the signature is attached
    // afterwards. The gate has to arrive at the same bytes from the signed workflow, or no test
    // here would see "accepted".
    const auto bytes = canonical_bytes(workflow);
    const auto signature =
        signer_.sign({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    workflow.signature = WorkflowSignature{kDid, util::base64_encode(signature)};
    return workflow;
  }

  // "accepted" or the refusal.
  std::string gate(const WorkflowConfig& workflow, bool online = true) {
    try {
      // A null relay pointer stands for running without an API client.
      test::run_async(verify_workflow_signature(workflow, cache_, online ? &relay_ : nullptr));
      return "accepted";
    } catch (const Error& error) {
      return error.what();
    }
  }

  crypto::Ed25519SigningKey signer_;
  FakeRelay relay_;
  SignerKeyCache cache_;
};

constexpr char kCopy[] =
    R"({"id": "w", "name": "W", "steps": [{"id": 1, "type": "local_copy", "params": {"from": "/a", "to": "/b"}}]})";
constexpr char kNotify[] =
    R"({"id": "n", "name": "N", "steps": [{"id": 1, "type": "notify", "params": {"message": "hi"}}]})";

TEST_F(SignatureGate, AcceptsAValidSignatureAndCachesTheKey) {
  const auto workflow = signed_workflow(kCopy);
  EXPECT_EQ(gate(workflow), "accepted");
  EXPECT_EQ(gate(workflow), "accepted");
  // Two accepted calls but one lookup: the second was served from the cache.
  EXPECT_EQ(relay_.lookups, 1);
  EXPECT_EQ(cache_.find(kDid), signer_.public_key());
  // Cached keys serve without a relay.
  EXPECT_EQ(gate(workflow, false), "accepted");
}

TEST_F(SignatureGate, TheSameSignatureCoversAnyLayoutOfTheDocument) {
  const auto signature = signed_workflow(kCopy).signature;
  // The keys are in another order, and the empty policy, triggers and description are spelled out
  // where kCopy omits them. The signature still fits because it covers the parsed values, not the
  // text.
  auto reordered = parse(R"({"steps": [{"params": {"to": "/b", "from": "/a"}, "policy": {},
      "type": "local_copy", "id": 1}], "triggers": [], "description": "", "name": "W", "id": "w"})");
  reordered.signature = signature;
  EXPECT_EQ(gate(reordered), "accepted");
}

TEST_F(SignatureGate, AnyChangedValueFailsVerification) {
  const auto original = signed_workflow(kCopy);
  const std::vector<void (*)(WorkflowConfig&)> changes = {
      [](WorkflowConfig& w) { w.steps[0].policy.max_attempts = 4; },
      [](WorkflowConfig& w) { w.steps[0].params["to"] = "/c"; },
      [](WorkflowConfig& w) { w.description = " "; },
      [](WorkflowConfig& w) { w.triggers.push_back(ManualTrigger{}); },
      [](WorkflowConfig& w) { w.steps[0].policy.backoff = FixedBackoff{500}; },
      [](WorkflowConfig& w) { w.steps[0].id = 2; },
  };
  for (const auto change : changes) {
    // Each change starts from a fresh copy, so a refusal is due to that one change alone.
    auto workflow = original;
    change(workflow);
    EXPECT_EQ(gate(workflow), "workflow `w` signature failed verification (signer did:key:signer)");
  }
}

TEST_F(SignatureGate, RefusesWithTheGatesMessages) {
  const auto signed_copy = signed_workflow(kCopy);
  // This has to come before any online call with a signed workflow: once the key is cached, the
  // same call would need no relay.
  EXPECT_EQ(gate(signed_copy, false),
            "no api client configured — cannot fetch pubkey for `did:key:signer`");

  // Unsigned documents are judged by their steps: local_copy counts as exec-capable and is
  // refused, while notify passes.
  EXPECT_EQ(gate(parse(kCopy)), "workflow `w` contains exec-capable steps but is unsigned");
  EXPECT_EQ(gate(parse(kNotify)), "accepted");

  // A notify workflow needs no signature, but one that is present is still checked, and this one
  // was made for the other document.
  auto wrong = signed_workflow(kNotify);
  wrong.signature->sig_b64 = signed_copy.signature->sig_b64;
  EXPECT_EQ(gate(wrong), "workflow `n` signature failed verification (signer did:key:signer)");

  // A 64-byte signature encodes to 88 Base64 characters ending in two "=". Dropping both leaves
  // the 86 named in the message.
  auto unpadded = signed_copy;
  unpadded.signature->sig_b64.pop_back();
  unpadded.signature->sig_b64.pop_back();
  EXPECT_EQ(gate(unpadded), "workflow `w` signature is not base64: invalid length 86");

  auto short_signature = signed_copy;
  // 63 bytes encode to valid Base64, so decoding succeeds and the wrong length is reported as a
  // failed verification.
  short_signature.signature->sig_b64 = util::base64_encode(std::string(63, 'x'));
  EXPECT_EQ(gate(short_signature),
            "workflow `w` signature failed verification (signer did:key:signer)");
}

TEST_F(SignatureGate, RelayFailuresStoreNothing) {
  const auto workflow = signed_workflow(kCopy);

  relay_.answers[kDid] = std::nullopt;
  EXPECT_EQ(gate(workflow), "no signing pubkey registered for `did:key:signer`");
  relay_.answers[kDid] = "signing pubkey for `did:key:signer` is 33 bytes, expected 32";
  EXPECT_EQ(gate(workflow),
            "fetch pubkey for `did:key:signer`: signing pubkey for `did:key:signer` is 33 bytes, "
            "expected 32");
  EXPECT_FALSE(cache_.find(kDid));

  relay_.answers[kDid] = signer_.public_key();
  EXPECT_EQ(gate(workflow), "accepted");
  // Each of the three calls reached the relay, so neither failure was remembered as an answer.
  EXPECT_EQ(relay_.lookups, 3);
}

TEST_F(SignatureGate, VerifiesAgainstTheKeyOfTheNamedSigner) {
  auto workflow = signed_workflow(kCopy);
  const crypto::Ed25519SigningKey other(std::vector<std::uint8_t>(32, 1));
  relay_.answers["did:key:other"] = other.public_key();
  // The signature itself stays valid for signer_'s key. Only the DID changes, so the gate fetches
  // the other key and the check fails.
  workflow.signature->signer_did = "did:key:other";
  EXPECT_EQ(gate(workflow), "workflow `w` signature failed verification (signer did:key:other)");
}

}  // namespace
}  // namespace tarq::workflow::runtime
