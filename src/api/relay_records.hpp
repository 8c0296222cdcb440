#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/relay_client.hpp"
#include "workflow/runtime/relay_workflow_source.hpp"

// The JSON bodies exchanged with the relay, as pure functions of text so that every decoder
// can be driven without a network. Encoders write records with fixed fields in their
// declared key order and objects built at run time in ascending key order. Decoders are
// strict (required keys, exact types, null refused unless a key may be null) and ignore
// unknown keys; they throw util::json::ReadError.
namespace tarq::api {

struct SendReceipt {
  bool ok = false;
  std::string msg_id;  // empty when absent
};

std::string encode_link_request(const LinkRequest& request);
// {"agentId", "version"}
std::string encode_heartbeat(std::string_view agent_id, std::string_view version);
// cpu_percent travels as a 32-bit float, null when it is not finite.
std::string encode_resource_report(const ResourceReport& report);
std::string encode_command_result(const CommandResult& result);
// Absent optionals are left out.
std::string encode_ai_query_request(const AiQueryRequest& request);
std::string encode_telemetry(std::string_view event, std::string_view outcome,
                             const nlohmann::json& meta);

LinkResponse decode_link_response(std::string_view text);
PollResponse decode_poll_response(std::string_view text);
// A JSON array of workflow envelopes; each `config` is read as a workflow document.
std::vector<workflow::runtime::RelayWorkflow> decode_workflow_envelopes(std::string_view text);
// The `signingPubKeyB64` text, not yet base64-decoded.
std::string decode_did_pubkey_b64(std::string_view text);
AgentRecord decode_agent_record(std::string_view text);
SendReceipt decode_send_receipt(std::string_view text);
AiQueryResponse decode_ai_query_response(std::string_view text);

}  // namespace tarq::api
