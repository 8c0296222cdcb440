#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "net/body.hpp"
#include "net/http_client.hpp"
#include "workflow/runtime/did_pubkey_fetcher.hpp"
#include "workflow/runtime/relay_workflow_source.hpp"

namespace tarq::api {

// "tarq-agent/<version>": the user agent of every call to the relay.
std::string relay_user_agent();

// Deadlines of the calls. The relay sets none; without them a silent relay would hang the
// caller for ever. An expiry is an error like a transport failure.
struct RelayDeadlines {
  std::chrono::milliseconds json_call = std::chrono::seconds(30);
  std::chrono::milliseconds ai_query = std::chrono::seconds(90);
  // Transfers may take hours: they fail only when no byte moves for this long.
  std::chrono::milliseconds transfer_inactivity = std::chrono::seconds(120);
};

struct LinkRequest {
  std::string device_name;
  std::string platform;
  std::string ephemeral_pub_b64;
  std::string attestation_pub_b64;
};

struct LinkResponse {
  std::string handle;
  std::string code;
  std::uint64_t poll_interval_ms = 0;
};

struct LinkApproval {
  std::string jwt;
  std::string agent_id;
  std::string did;
  std::string sealed_password;  // standard base64
  std::string encrypted_vault;  // standard base64
  std::string salt;             // standard base64
};

enum class LinkStatus { kPending, kExpired, kRevoked, kNotFound, kApproved };

struct PollResponse {
  LinkStatus status = LinkStatus::kPending;
  LinkApproval approval;  // set when approved
};

struct AgentRecord {
  std::string agent_id;
  std::string public_key_hex;                               // empty when absent
  std::optional<std::vector<std::uint8_t>> public_key_raw;  // absent or null: nullopt
  std::string did;
};

struct CommandResult {
  bool ok = false;
  nlohmann::json output;  // null when there is none
  std::optional<std::string> error;
};

struct ResourceReport {
  std::string os;
  std::string version;
  double cpu_percent = 0;  // written as null when not finite
  std::uint64_t mem_mb = 0;
  std::uint64_t disk_free_mb = 0;
};

struct AiQueryRequest {
  std::string prompt;
  std::optional<std::string> system;
  std::optional<std::string> mode;
  std::optional<std::string> model;
  std::optional<std::uint32_t> max_tokens;
};

struct AiQueryResponse {
  bool ok = false;
  std::string text;
  nlohmann::json value;
  std::string model;
  std::string mode;
  nlohmann::json usage;  // null when absent
};

// One upload: the sealed envelope streamed as the form's file part.
struct TransferUpload {
  std::string sender_id;
  std::string receiver_id;
  std::string file_name;                // the part's file name: the sent file's name plus ".pqc"
  net::BodySource* envelope = nullptr;  // owned by the caller
};

// The two calls made before any identity exists: no bearer header.
class LinkClient {
 public:
  LinkClient(std::string base_url, RelayDeadlines deadlines = {},
             std::vector<std::string> extra_ca_pem = {}, net::ProxySettings proxies = {});

  boost::asio::awaitable<LinkResponse> request_link(LinkRequest request) const;
  // Status 404 is the error "link handle not found" (body not read).
  boost::asio::awaitable<PollResponse> poll_link(std::string handle) const;

 private:
  std::string base_url_;
  RelayDeadlines deadlines_;
  net::Client http_;
};

// Every authenticated call to the relay. Immutable once built; copies share one pool and
// may be used from any thread at once. Identifiers in paths are percent-encoded as one
// segment each; `base_url` is used exactly as configured.
class RelayClient final : public workflow::runtime::RelayWorkflowSource,
                          public workflow::runtime::DidPubkeyFetcher {
 public:
  // `proxies`: what REST calls and transfers go through (from the environment at boot).
  RelayClient(std::string base_url, std::string token, RelayDeadlines deadlines = {},
              std::vector<std::string> extra_ca_pem = {}, net::ProxySettings proxies = {});

  const std::string& base_url() const { return base_url_; }

  boost::asio::awaitable<std::vector<workflow::runtime::RelayWorkflow>> fetch_workflows() override;
  // nullopt when the relay answers 404.
  boost::asio::awaitable<std::optional<crypto::Ed25519PublicKey>> fetch_did_pubkey(
      std::string did) override;
  // 409 (already resolved on the relay) succeeds with a DEBUG line.
  boost::asio::awaitable<void> post_command_result(std::string cmd_id, CommandResult result) const;
  // Failures carry the context "lookup recipient <agent id>".
  boost::asio::awaitable<AgentRecord> lookup_agent(std::string agent_id) const;
  // The message id (empty when the relay gives none).
  boost::asio::awaitable<std::string> send_transfer(TransferUpload upload) const;
  // Streams the envelope into `sink` and does not finish it; failures carry the context
  // "download <msg id>/<file name>".
  boost::asio::awaitable<void> download_transfer(std::string own_agent_id, std::string msg_id,
                                                 std::string file_name, net::BodySink& sink) const;
  // Status not checked; a transport failure carries "telemetry post".
  boost::asio::awaitable<void> post_telemetry(std::string event, std::string outcome,
                                              nlohmann::json meta) const;
  boost::asio::awaitable<void> post_heartbeat(std::string agent_id) const;
  boost::asio::awaitable<void> post_resources(ResourceReport report) const;
  boost::asio::awaitable<AiQueryResponse> ai_query(AiQueryRequest request) const;

 private:
  // A JSON call with the bearer header and the JSON deadline; `body` is sent unless GET.
  net::Request call(std::string method, std::string url, std::string body = {}) const;

  std::string base_url_;
  std::string token_;
  RelayDeadlines deadlines_;
  net::Client http_;
};

}  // namespace tarq::api
