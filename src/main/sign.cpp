/*
 * Signs a workflow document with the key held in the device's vault. sign_workflow_file has
 * sign_file run as blocking work, awaits it and prints a report. sign_file loads the keys, parses
 * the document, signs its canonical bytes and attaches the new signature before it writes. The
 * write comes last, so a failure in any earlier step leaves the output path untouched.
 */
#include "main/sign.hpp"

#include <cstdio>
#include <string>

#include "base/error.hpp"
#include "crypto/identity/identity.hpp"
#include "platform/durable_file.hpp"
#include "platform/path_text.hpp"
#include "util/base64.hpp"
#include "util/blocking.hpp"
#include "util/file_io.hpp"
#include "vault/vault_storage.hpp"
#include "workflow/canonical_bytes.hpp"
#include "workflow/workflow_config.hpp"
#include "workflow/workflow_writer.hpp"

namespace tarq::main {
namespace {

using workflow::canonical_bytes;
using workflow::to_pretty_json;
using workflow::WorkflowConfig;
using workflow::WorkflowSignature;

// Carries what the report needs out of the blocking work, by value, because the loaded identity
// and the text end with sign_file.
struct Signed {
  std::string did;
  std::size_t bytes_written = 0;
};

// Signs the document at `input` and writes it to `output` (blocking work).
Signed sign_file(const std::filesystem::path& input, const std::filesystem::path& output) {
  const auto stored = with_context("open vault (have you run `tarq-agent` to link?)",
                                   [] { return vault::load_identity(); });
  // Loading can succeed and still find no identity, so this case has its own message, apart from a
  // vault that fails to open.
  if (!stored.present())
    throw Error("no stored identity — run `tarq-agent` first to link this device");
  const auto keys = crypto::identity::parse_vault_blob(stored.vault_plaintext.span());
  // A vault blob can parse without a signing key, so this test must precede the dereference below.
  if (!keys.signing_key) {
    throw Error(
        "this vault has no ed25519 signing key — sign up via TARQ-v1 (slice 3c-webapp) to "
        "provision one, then re-link this device");
  }

  // The whole input is in memory before anything is written, which lets input and output be the
  // same path.
  const std::string text = with_context("read " + platform::path_text_lossy(input),
                                        [&] { return util::read_file(input); });
  WorkflowConfig workflow =
      with_context("parse " + platform::path_text_lossy(input) + " as WorkflowConfig",
                   [&] { return workflow::parse(text); });
  // An old signature plays no part in what is signed.
  workflow.signature.reset();
  // These bytes are what the signature covers, not the indented text written later. They must be
  // computed after the old signature is dropped and before the new one is set.
  const std::string canonical =
      with_context("compute canonical bytes", [&] { return canonical_bytes(workflow); });
  // The signer gets a view of canonical's bytes, not a copy, so the string has to outlive the
  // call.
  const auto signature = keys.signing_key->sign(
      {reinterpret_cast<const std::uint8_t*>(canonical.data()), canonical.size()});
  workflow.signature = WorkflowSignature{stored.did, util::base64_encode(signature)};

  const std::string signed_text = to_pretty_json(workflow);
  // Through a temporary file and a rename, so that --in-place never leaves a half-written
  // document behind.
  with_context("write " + platform::path_text_lossy(output),
               [&] { platform::replace_file_durably(output, signed_text); });
  return {stored.did, signed_text.size()};
}

}  // namespace

boost::asio::awaitable<void> sign_workflow_file(std::filesystem::path input,
                                                std::filesystem::path output) {
  // Captures copies, because both paths are needed again for the report after the await.
  auto work = [input, output] { return sign_file(input, output); };
  // A failure in sign_file is rethrown here, so the report is printed only for a document that was
  // written.
  const Signed result = co_await util::run_blocking(std::move(work));
  const std::string report = "signed `" + platform::path_text_lossy(input) + "` -> `" +
                             platform::path_text_lossy(output) + "`\n  signer_did: " + result.did +
                             "\n  bytes:      " + std::to_string(result.bytes_written) + "\n";
  std::fwrite(report.data(), 1, report.size(), stdout);
  std::fflush(stdout);
}

}  // namespace tarq::main
