/*
 * Translates between the API structs and the relay's JSON text. Encoders chain calls on
 * ObjectText, which appends straight to one string, so the order of the calls is the order of the
 * keys, and `take` ends the object. Decoders first bind each key to a variable in a json::Record
 * and only then read the text, which fills those variables; they must outlive the read. Workflow
 * envelopes and poll replies need more than one record: the first are read as array elements, the
 * second by their status.
 */
#include "api/relay_records.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

#include "util/json/compact_writer.hpp"
#include "util/json/number_format.hpp"
#include "util/json/record.hpp"
#include "util/json/tagged.hpp"
#include "util/json_string.hpp"

namespace tarq::api {
namespace {

namespace json = util::json;

// One compact JSON object whose members are written in the order they are added.
class ObjectText {
 public:
  ObjectText& string(std::string_view name, std::string_view value) {
    key(name);
    util::append_json_string(out_, value);
    return *this;
  }
  ObjectText& unsigned_number(std::string_view name, std::uint64_t value) {
    key(name);
    json::append_unsigned(out_, value);
    return *this;
  }
  // A 32-bit float; null when `value` is not finite as a 32-bit float.
  ObjectText& float32(std::string_view name, double value) {
    key(name);
    // Narrowed before the test, because a finite double can be too large for a float: 1e39 becomes
    // infinite and is written as null, as JSON has no form for infinity or NaN.
    const auto narrowed = static_cast<float>(value);
    if (std::isfinite(narrowed))
      json::append_float32(out_, narrowed);
    else
      out_ += "null";
    return *this;
  }
  ObjectText& boolean(std::string_view name, bool value) {
    key(name);
    out_ += value ? "true" : "false";
    return *this;
  }
  ObjectText& null(std::string_view name) {
    key(name);
    out_ += "null";
    return *this;
  }
  // A generic value, its own objects in ascending key order.
  ObjectText& value(std::string_view name, const nlohmann::json& value) {
    key(name);
    json::append_compact(out_, value);
    return *this;
  }

  // Closes the object and moves the text out, so it must be the last call on this object.
  std::string take() {
    out_ += '}';
    return std::move(out_);
  }

 private:
  void key(std::string_view name) {
    // The text starts as "{", so a size of 1 means that no member has been written and no comma is
    // due: adding a and b gives {"a":1,"b":2}.
    if (out_.size() > 1)
      out_ += ',';
    util::append_json_string(out_, name);
    out_ += ':';
  }

  std::string out_ = "{";
};

// One array element as the relay sends it. Only `status` and `config` are passed on; the other
// fields are bound so that their presence and types are checked.
struct WorkflowEnvelope {
  std::string workflow_id;
  std::string name;
  std::string status;
  workflow::WorkflowConfig config;
  std::string updated_at;
};

// The overload used by json::read_text for each element of the envelope array; `workflowId` and
// `config` must be present, while the defaulted keys may be missing.
void read_json(const json::Node& node, WorkflowEnvelope& out) {
  json::Record record("WorkflowEnvelope");
  record.required("workflowId", out.workflow_id);
  record.defaulted("name", out.name);
  record.defaulted("status", out.status);
  record.required("config", out.config);
  record.defaulted("updatedAt", out.updated_at);
  record.read(node);
}

}  // namespace

std::string encode_link_request(const LinkRequest& request) {
  return ObjectText()
      .string("deviceName", request.device_name)
      .string("platform", request.platform)
      .string("ephemeralPubB64", request.ephemeral_pub_b64)
      .string("attestationPubB64", request.attestation_pub_b64)
      .take();
}

std::string encode_heartbeat(std::string_view agent_id, std::string_view version) {
  return ObjectText().string("agentId", agent_id).string("version", version).take();
}

std::string encode_resource_report(const ResourceReport& report) {
  return ObjectText()
      .string("os", report.os)
      .string("version", report.version)
      .float32("cpu_percent", report.cpu_percent)
      .unsigned_number("mem_mb", report.mem_mb)
      .unsigned_number("disk_free_mb", report.disk_free_mb)
      .take();
}

// All three keys are written in every case: a success without output gives
// {"ok":true,"output":null,"error":null}.
std::string encode_command_result(const CommandResult& result) {
  ObjectText object;
  object.boolean("ok", result.ok).value("output", result.output);
  if (result.error)
    object.string("error", *result.error);
  else
    object.null("error");
  return object.take();
}

// Unlike a command result, an unset option leaves no key behind: a prompt "hi" with only a token
// limit of 64 gives {"prompt":"hi","max_tokens":64}.
std::string encode_ai_query_request(const AiQueryRequest& request) {
  ObjectText object;
  object.string("prompt", request.prompt);
  if (request.system)
    object.string("system", *request.system);
  if (request.mode)
    object.string("mode", *request.mode);
  if (request.model)
    object.string("model", *request.model);
  if (request.max_tokens)
    object.unsigned_number("max_tokens", *request.max_tokens);
  return object.take();
}

std::string encode_telemetry(std::string_view event, std::string_view outcome,
                             const nlohmann::json& meta) {
  // The calls follow ascending key order (event, meta, outcome), so a new member has to be added
  // at its alphabetical place.
  return ObjectText().string("event", event).value("meta", meta).string("outcome", outcome).take();
}

LinkResponse decode_link_response(std::string_view text) {
  LinkResponse response;
  json::Record record("LinkResponse");
  record.required("handle", response.handle);
  record.required("code", response.code);
  record.required("pollIntervalMs", response.poll_interval_ms);
  record.read_text(text);
  return response;
}

PollResponse decode_poll_response(std::string_view text) {
  // Parsed to a node first because the status decides which other keys are required.
  const json::Node node = json::parse(text);
  PollResponse response;
  // The tag's position in the list is cast to LinkStatus, so list and enum must keep the same
  // order: "expired" is at index 1 and gives kExpired. A new status must go into both at the same
  // position.
  response.status = static_cast<LinkStatus>(
      json::read_tag(node, "status", {"pending", "expired", "revoked", "not_found", "approved"},
                     "internally tagged enum PollResponse"));
  // Other statuses leave `approval` with empty strings, so its fields mean something only after
  // this status has been checked.
  if (response.status == LinkStatus::kApproved) {
    auto& approval = response.approval;
    json::Record record("Approved");
    record.required("jwt", approval.jwt);
    record.required("agentId", approval.agent_id);
    record.required("did", approval.did);
    record.required("sealedPassword", approval.sealed_password);
    record.required("encryptedVault", approval.encrypted_vault);
    record.required("salt", approval.salt);
    json::reporting_at(node.end, [&] { record.read(node); });
  }
  return response;
}

std::vector<workflow::runtime::RelayWorkflow> decode_workflow_envelopes(std::string_view text) {
  auto envelopes = json::read_text<std::vector<WorkflowEnvelope>>(text);
  std::vector<workflow::runtime::RelayWorkflow> workflows;
  workflows.reserve(envelopes.size());
  // A non-const reference, so that each status and config is moved out of the envelope and not
  // copied.
  for (auto& envelope : envelopes)
    workflows.push_back({std::move(envelope.status), std::move(envelope.config)});
  return workflows;
}

std::string decode_did_pubkey_b64(std::string_view text) {
  std::string key_b64;
  json::Record record("DidPubkeyResponse");
  record.required("signingPubKeyB64", key_b64);
  record.read_text(text);
  return key_b64;
}

AgentRecord decode_agent_record(std::string_view text) {
  AgentRecord agent;
  json::Record record("AgentRecord");
  record.required("agentId", agent.agent_id);
  record.defaulted("publicKeyHex", agent.public_key_hex);
  // `optional` accepts null as well as a missing key, whereas the `defaulted` keys may be missing
  // but not null.
  record.optional("publicKeyRaw", agent.public_key_raw);
  record.defaulted("did", agent.did);
  record.read_text(text);
  return agent;
}

// `ok` false is a valid receipt here; send_transfer turns it into an error.
SendReceipt decode_send_receipt(std::string_view text) {
  SendReceipt receipt;
  json::Record record("SendReceipt");
  record.required("ok", receipt.ok);
  record.defaulted("msgId", receipt.msg_id);
  record.read_text(text);
  return receipt;
}

AiQueryResponse decode_ai_query_response(std::string_view text) {
  AiQueryResponse response;
  // Read through an optional so that a missing key and an explicit null both end up as a null JSON
  // value in the response.
  std::optional<nlohmann::json> usage;
  json::Record record("AiQueryResponse");
  record.required("ok", response.ok);
  record.required("text", response.text);
  record.required("value", response.value);
  record.required("model", response.model);
  record.required("mode", response.mode);
  record.optional("usage", usage);
  record.read_text(text);
  response.usage = usage ? std::move(*usage) : nlohmann::json();
  return response;
}

}  // namespace tarq::api
