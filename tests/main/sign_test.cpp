/*
 * Signs a small workflow with the real binary's `sign` command and hands the signed file to
 * verify_workflow_signature in the test's own process, so signing and checking are tested against
 * each other. What joins the two sides is the fixture's seed: store_vault() puts it in the vault
 * the child reads, and public_key() derives from it the key that the fake relay returns. A test
 * therefore calls store_vault() before it expects sign() to succeed. The refusal test walks
 * through the failures in the order that a more complete setup uncovers them.
 */
#include "main/sign.hpp"

#include <gtest/gtest.h>

#include <openssl/encoder.h>
#include <openssl/evp.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "base/error.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/p384.hpp"
#include "platform/credential_store.hpp"
#include "support/child_process.hpp"
#include "support/host_platform.hpp"
#include "support/openssl_reference.hpp"
#include "support/temp_dir.hpp"
#include "util/base64.hpp"
#include "vault/machine_key.hpp"
#include "vault/vault_storage.hpp"
#include "workflow/runtime/signature_gate.hpp"
#include "workflow/workflow_config.hpp"

namespace tarq::main {
namespace {

using workflow::parse;
using workflow::runtime::DidPubkeyFetcher;
using workflow::runtime::SignerKeyCache;
using workflow::runtime::verify_workflow_signature;

using Buffer = std::vector<std::uint8_t>;
using test::run_child;
using test::TempDir;

// Writes the bytes as a JSON array of decimal numbers: 1, 14, 27 become `[1,14,27]`, and an empty
// span becomes `[]`.
std::string json_bytes(std::span<const std::uint8_t> bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i)
    out += (i ? "," : "") + std::to_string(bytes[i]);
  return out + "]";
}

// The relay as the gate sees it: one DID with a registered signing key.
class RelayWithKey final : public DidPubkeyFetcher {
 public:
  RelayWithKey(std::string did, crypto::Ed25519PublicKey key) : did_(std::move(did)), key_(key) {}

  // `did` is taken by value so that the coroutine's frame owns it while suspended. An unknown DID
  // gives nullopt rather than an error.
  boost::asio::awaitable<std::optional<crypto::Ed25519PublicKey>> fetch_did_pubkey(
      std::string did) override {
    if (did != did_)
      co_return std::nullopt;
    co_return key_;
  }

 private:
  std::string did_;
  crypto::Ed25519PublicKey key_;
};

// The line breaks and spaces matter: a later test signs the same content in compact form and
// expects identical output.
constexpr char kWorkflow[] = R"({
  "id": "nightly-report",
  "name": "Nightly report",
  "steps": [{"id": 1, "type": "exec_command", "params": {"program": "report"}}]
})";

// A data directory with a file vault, and the real binary signing in it.
class SignCommand : public ::testing::Test {
 protected:
  // The tests need a data folder that XDG_DATA_HOME can redirect; elsewhere the child would not
  // look in the temporary one.
  void SetUp() override {
    if (!test::data_folder_follows_environment())
      GTEST_SKIP() << test::kFixedDataFolder;
  }

  SignCommand() : seed(32) {
    // A fixed seed gives the same key in each run. Values wrap at 256: index 19 gives 248, and
    // index 20 gives 261, stored as 5.
    for (std::size_t i = 0; i < seed.size(); ++i)
      seed[i] = static_cast<std::uint8_t>(i * 13 + 1);
    test::write_text(dir / "wf.json", kWorkflow);
  }

  // Has to match the folder the child derives from the XDG_DATA_HOME set in sign(), which is
  // `data` with `TARQ` below it.
  std::filesystem::path data_dir() const { return dir / "data" / "TARQ"; }

  // Saves an identity whose vault text is a JSON object with a fresh P-384 key pair and, on
  // request, the Ed25519 key made from `seed`. Without that key the field is left out altogether,
  // which is the state the refusal test needs. A later call replaces the identity of an earlier
  // one.
  void store_vault(bool with_signing_key) {
    const auto key = crypto::p384::generate();
    const auto point = crypto::p384::public_point(key.get());
    std::string blob = R"({"publicKeyRaw":)" + json_bytes(point) + R"(,"privateKeyRaw":)" +
                       json_bytes(test::reference::pkcs8_der(key.get()));
    if (with_signing_key) {
      Buffer ed_pkcs8 = {0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06,
                         0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};
      // The 32 seed bytes follow the 16 fixed ones, 48 in all. The fixed bytes suit a seed of
      // exactly this length, so `seed` must not change size.
      ed_pkcs8.insert(ed_pkcs8.end(), seed.begin(), seed.end());
      blob += R"(,"signingPrivateRaw":)" + json_bytes(ed_pkcs8);
    }
    blob += "}";
    vault::StoredIdentity identity;
    identity.jwt = "token";
    identity.agent_id = "agent-1";
    identity.did = "did:tarq:agent-1";
    identity.vault_plaintext = crypto::SecretBytes(std::string_view(blob));
    // This process writes the vault and the child opens it, so the file backend and the path here
    // must agree with the environment that sign() passes.
    vault::VaultStorage storage(vault::VaultStorage::Sources{
        .credentials = platform::system_credential_store("tarq-agent"),
        .file_only = true,
        .vault_path = [this] { return data_dir() / "vault.enc"; },
        .link_code_path = [this] { return data_dir() / "link-code.txt"; },
        .machine_identifier = vault::system_machine_identifier,
    });
    storage.save(identity);
  }

  // Puts the binary and the subcommand in front of `args`. Logging is turned off because the tests
  // compare the printed text exactly.
  test::ChildResult sign(std::vector<std::string> args) const {
    args.insert(args.begin(), {test::agent_binary(), "sign"});
    return run_child(args, {{"XDG_DATA_HOME", (dir / "data").string()},
                            {"TARQ_VAULT_BACKEND", "file"},
                            {"TARQ_LOG", "off"}});
  }

  // The gate's verdict on `document` on an agent whose relay returns `key` for this
  // agent's DID: "accepted" or the refusal.
  static std::string gate_verdict(const std::string& document,
                                  const crypto::Ed25519PublicKey& key) {
    const auto workflow = parse(document);
    // A new cache for each verdict: a key remembered from an earlier call would hide the different
    // key that the relay returns in this one.
    SignerKeyCache cache;
    RelayWithKey relay("did:tarq:agent-1", key);
    boost::asio::io_context io;
    // Stays in place if the completion handler never runs, so a check that did not finish cannot
    // pass for an acceptance.
    std::string verdict = "not run";
    boost::asio::co_spawn(
        io, verify_workflow_signature(workflow, cache, &relay),
        [&](std::exception_ptr error) { verdict = error ? error_text(error) : "accepted"; });
    // Blocks until the coroutine has finished, which also keeps the locals it refers to alive for
    // as long as it needs them.
    io.run();
    return verdict;
  }

  crypto::Ed25519PublicKey public_key() const {
    return crypto::Ed25519SigningKey(seed).public_key();
  }

  TempDir dir;
  Buffer seed;
};

TEST_F(SignCommand, SignsNextToTheInputAndPrintsThreeLines) {
  store_vault(true);
  const auto input = (dir / "wf.json").string();
  const auto output = (dir / "wf.signed.json").string();
  const auto result = sign({input});
  ASSERT_EQ(result.status, 0) << result.err;
  const auto document = test::read_text(output);
  // The reported byte count must equal the size of the file written, and the default name turns
  // `wf.json` into `wf.signed.json`.
  EXPECT_EQ(result.out, "signed `" + input + "` -> `" + output +
                            "`\n  signer_did: did:tarq:agent-1\n  bytes:      " +
                            std::to_string(document.size()) + "\n");
  EXPECT_NE(document.back(), '\n');
  EXPECT_EQ(gate_verdict(document, public_key()), "accepted");
  // The same document under another agent's key is refused.
  const crypto::Ed25519SigningKey stranger(std::vector<std::uint8_t>(32, 7));
  EXPECT_EQ(gate_verdict(document, stranger.public_key()),
            "workflow `nightly-report` signature failed verification (signer did:tarq:agent-1)");
  // Without `--in-place` the input has to stay as it was.
  EXPECT_EQ(test::read_text(input), kWorkflow);
}

TEST_F(SignCommand, SigningIsDeterministicAndReplacesAnOldSignature) {
  store_vault(true);
  const auto input = (dir / "wf.json").string();
  ASSERT_EQ(sign({input, "--out", (dir / "a.json").string()}).status, 0);
  ASSERT_EQ(sign({input, "--out", (dir / "b.json").string()}).status, 0);
  const auto first = test::read_text(dir / "a.json");
  // Two separate processes give equal bytes because an Ed25519 signature depends only on the key
  // and the message, with no random part.
  EXPECT_EQ(first, test::read_text(dir / "b.json"));

  // A document with a foreign signature: signing in place gives the same bytes.
  test::write_text(dir / "c.json",
                   R"({"id":"nightly-report","name":"Nightly report","steps":[{"id":1,)"
                   R"("type":"exec_command","params":{"program":"report"}}],"signature":)"
                   R"({"signer_did":"did:x","sig_b64":"AAAA"}})");
  ASSERT_EQ(sign({(dir / "c.json").string(), "--in-place"}).status, 0);
  // Equality here shows two things: the input's layout does not reach the output, and the old
  // `signature` member is replaced instead of being signed along with the rest.
  EXPECT_EQ(test::read_text(dir / "c.json"), first);
}

TEST_F(SignCommand, RefusalsWriteNothing) {
  const auto input = (dir / "wf.json").string();
  const auto output = dir / "wf.signed.json";

  // Has to come first, while the data folder holds no vault yet.
  auto result = sign({input});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: no stored identity — run `tarq-agent` first to link this device\n");

  store_vault(false);
  result = sign({input});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "Error: this vault has no ed25519 signing key — sign up via TARQ-v1 (slice "
            "3c-webapp) to provision one, then re-link this device\n");

  // With a complete vault the key check passes, so the next two failures come from the input file
  // itself.
  store_vault(true);
  const auto missing = (dir / "missing.json").string();
  result = sign({missing});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "Error: read " + missing + "\n\nCaused by:\n    No such file or directory\n");

  test::write_text(dir / "bad.json", R"({"id": "x"})");
  result = sign({(dir / "bad.json").string()});
  EXPECT_EQ(result.status, 1);
  // rfind with position 0 tests only whether the text starts this way, which leaves open whatever
  // detail the parser adds after the field name.
  EXPECT_EQ(result.err.rfind("Error: parse " + (dir / "bad.json").string() +
                                 " as WorkflowConfig\n\nCaused by:\n    missing field `name`",
                             0),
            0u)
      << result.err;
  // Checked after all the refusals, so a file left by any of the runs on `wf.json` would show up
  // here.
  EXPECT_FALSE(std::filesystem::exists(output));
  EXPECT_FALSE(std::filesystem::exists(dir / "bad.signed.json"));
}

}  // namespace
}  // namespace tarq::main
