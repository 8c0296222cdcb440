/*
 * Links two devices to the relay with the agent's own code, then has one coroutine make the
 * client's calls as sender and as receiver. The coroutine stores each answer in a Seen, and the
 * checks run after it has ended, because the ASSERT macros return without a value and so cannot be
 * used in a coroutine. The keys each side got when linking tie the steps together: the envelope is
 * sealed to the receiver's key and opened with its secret, and the sender's signing key is what
 * the DID lookup must return.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "api/relay_client.hpp"
#include "auth/device_link.hpp"
#include "base/error.hpp"
#include "crypto/identity/identity.hpp"
#include "crypto/pqc/envelope.hpp"
#include "dev_relay/relay_fixture.hpp"
#include "support/run_async.hpp"
#include "util/base64.hpp"

// The agent's own relay client and device link against the relay: the wire shapes on both
// sides must agree. Every JSON value and request is bound to a local before a co_await.
namespace tarq::test {
namespace {

namespace asio = boost::asio;

// Hands out a string once, from front to back; there is no way to rewind it for a second upload.
class MemorySource final : public net::BodySource {
 public:
  explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size() const override { return bytes_.size(); }
  // Fills as much of `out` as is left: 5 bytes read through a 4-byte buffer come as 4, then 1,
  // then 0, the zero marking the end.
  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> out) override {
    const auto count = std::min(out.size(), bytes_.size() - read_);
    std::memcpy(out.data(), bytes_.data() + read_, count);
    read_ += count;
    co_return count;
  }

 private:
  std::string bytes_;
  std::size_t read_ = 0;
};

class CollectingSink final : public net::BodySink {
 public:
  // The chunk is only a view of someone else's memory, so its bytes are copied before the call
  // completes.
  asio::awaitable<void> write(std::span<const std::uint8_t> chunk) override {
    bytes.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    co_return;
  }
  asio::awaitable<void> finish() override { co_return; }
  std::string bytes;
};

class DevRelayAgentClient : public DevRelayTest {
 protected:
  // Runs the whole device link, blocking until it is done, and returns the identity it produced.
  vault::StoredIdentity link_with_agent_code(std::string device_name) {
    auth::DeviceLinkOptions options;
    options.platform = "linux";
    // Takes the place of the process environment, so the machine's own variables cannot influence
    // the test. The name is captured by value because the callback moves away with the options.
    options.env = [device_name](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "TARQ_DEVICE_NAME")
        return device_name;
      return std::nullopt;
    };
    return run_async(auth::run_device_link(url(), std::move(options)));
  }
};

TEST_F(DevRelayAgentClient, LinksAndMakesEveryCallWithTheAgentsOwnClient) {
  start(default_options());
  const auto sender = link_with_agent_code("sender-box");
  const auto receiver = link_with_agent_code("receiver-box");
  const auto sender_keys = crypto::identity::parse_vault_blob(sender.vault_plaintext.span());
  const auto receiver_keys = crypto::identity::parse_vault_blob(receiver.vault_plaintext.span());
  // The signing key is optional in a vault blob and is dereferenced further down, so its absence
  // must end the test here.
  ASSERT_TRUE(sender_keys.signing_key.has_value());
  const nlohmann::json workflow = {
      {"agentId", receiver.agent_id},
      {"workflowId", "nightly"},
      {"status", "active"},
      {"config", {{"id", "nightly"}, {"name", "Nightly"}, {"steps", nlohmann::json::array()}}}};
  // Stored before the coroutine starts, so that fetch_workflows has something to find.
  ASSERT_EQ(admin("POST", "/admin/workflows", workflow).status, 200u);

  struct Seen {
    api::AgentRecord record;
    std::string downloaded;
    std::vector<workflow::runtime::RelayWorkflow> workflows;
    std::optional<crypto::Ed25519PublicKey> signer;
    // Remains empty when the relay does not know the DID, which the client reports as a missing
    // value and not as an error.
    std::optional<crypto::Ed25519PublicKey> nobody;
    api::AiQueryResponse answer;
    std::string unknown_command;
  };
  // The coroutine reaches its captures through this lambda object, so the lambda needs a name and
  // must outlive run_async.
  auto body = [&]() -> asio::awaitable<Seen> {
    Seen seen;
    const api::RelayClient as_sender(url(), sender.jwt);
    const api::RelayClient as_receiver(url(), receiver.jwt);
    seen.record = co_await as_sender.lookup_agent(receiver.agent_id);

    // The length 5 leaves out the terminating zero of the literal.
    const auto sealed = crypto::pqc::seal(
        receiver_keys.public_key_raw,
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("hello"), 5));
    // The upload holds a pointer to this source, so it has to live until send_transfer has
    // completed.
    MemorySource envelope(std::string(sealed.begin(), sealed.end()));
    api::TransferUpload upload{sender.agent_id, receiver.agent_id, "hello.txt.pqc", &envelope};
    const auto msg_id = co_await as_sender.send_transfer(std::move(upload));
    CollectingSink sink;
    // Message id and filename must both match the upload for the relay to find the envelope.
    co_await as_receiver.download_transfer(receiver.agent_id, msg_id, "hello.txt.pqc", sink);
    seen.downloaded = sink.bytes;

    api::RelayClient workflows_client(url(), receiver.jwt);
    seen.workflows = co_await workflows_client.fetch_workflows();
    seen.signer = co_await workflows_client.fetch_did_pubkey(sender.did);
    seen.nobody = co_await workflows_client.fetch_did_pubkey("did:nobody");

    // Heartbeat, resources and telemetry are sent in this order, and the index into the reports at
    // the end depends on it.
    co_await as_sender.post_heartbeat(sender.agent_id);
    api::ResourceReport report{"linux", "0.1.0", 1.5, 100, 200};
    co_await as_sender.post_resources(std::move(report));
    nlohmann::json meta = {{"msg_id", msg_id}};
    co_await as_sender.post_telemetry("auto_save_failed", "failure", std::move(meta));
    api::AiQueryRequest query;
    query.prompt = "hi";
    seen.answer = co_await as_sender.ai_query(std::move(query));
    // The client turns the relay's refusal into an exception. Caught here, it becomes one more
    // result; uncaught, it would discard everything gathered so far.
    try {
      api::CommandResult result;
      result.ok = true;
      co_await as_sender.post_command_result("cmd-unknown", std::move(result));
    } catch (const Error& error) {
      seen.unknown_command = error.what();
    }
    co_return seen;
  };
  const auto seen = run_async(body());

  EXPECT_EQ(seen.record.agent_id, receiver.agent_id);
  ASSERT_TRUE(seen.record.public_key_raw.has_value());
  EXPECT_TRUE(std::equal(seen.record.public_key_raw->begin(), seen.record.public_key_raw->end(),
                         receiver_keys.public_key_raw.begin(), receiver_keys.public_key_raw.end()));
  // The relay carried the envelope as it was: what came down still opens with the receiver's
  // secret key.
  const auto opened = crypto::pqc::open(
      receiver_keys.secret_key.span(),
      {reinterpret_cast<const std::uint8_t*>(seen.downloaded.data()), seen.downloaded.size()});
  EXPECT_EQ(std::string(opened.begin(), opened.end()), "hello");
  ASSERT_EQ(seen.workflows.size(), 1u);
  EXPECT_EQ(seen.workflows[0].config.id, "nightly");
  ASSERT_TRUE(seen.signer.has_value());
  EXPECT_EQ(*seen.signer, sender_keys.signing_key->public_key());
  EXPECT_FALSE(seen.nobody.has_value());
  EXPECT_EQ(seen.answer.text, "echo: hi");
  EXPECT_NE(seen.unknown_command.find("404"), std::string::npos) << seen.unknown_command;

  const auto reports = json_of(admin("GET", "/admin/reports"));
  // The AI query and the command result leave no report. Index 1 is the resource report, whose
  // fourth field was 100.
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[1]["body"]["mem_mb"], 100);
}

}  // namespace
}  // namespace tarq::test
