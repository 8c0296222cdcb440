/*
 * Serves the calls of an agent already identified as `caller`. handle_agent_call matches method
 * and path and hands over to one handler, which reads the body if it needs one, looks up or
 * changes the shared records inside relay.state.read or write, and builds a Reply. The handlers
 * here that store a posted body await relay.persist() after the write callback has returned. Bad
 * JSON and missing records come back as 4xx replies, while an oversized body leaves as the Error
 * thrown by read_whole.
 */
#include "agent_routes.hpp"

#include "upload.hpp"
#include "util/hex.hpp"
#include "util/log.hpp"

namespace tarq::dev_relay {
namespace {

constexpr log::Logger kAgentsLog("tarq_dev_relay::agents");
// Bounds the posts that are parsed as JSON in memory; the `send` route hands its body to
// receive_upload without this limit.
constexpr std::size_t kAgentBodyLimit = 1024 * 1024;

using Path = std::vector<std::string>;

// An empty pattern segment matches any one segment, and the counts must agree: {"commands", "",
// "result"} takes commands/c7/result but not commands/c7. After a match, a handler may index the
// path up to the pattern's length without checking.
bool is(const Path& path, std::initializer_list<std::string_view> pattern) {
  if (path.size() != pattern.size())
    return false;
  auto segment = path.begin();
  for (const auto expected : pattern) {
    if (!expected.empty() && *segment != expected)
      return false;
    ++segment;
  }
  return true;
}

// The body as a JSON object, or nullopt.
boost::asio::awaitable<std::optional<nlohmann::json>> json_object(RequestBody& body) {
  // With exceptions off, malformed text parses to a discarded value, which is not an object, so it
  // ends as nullopt just like an array or a bare number.
  auto value = nlohmann::json::parse(co_await read_whole(body, kAgentBodyLimit), nullptr, false);
  if (!value.is_object())
    co_return std::nullopt;
  co_return value;
}

Reply agent_record(RelayContext& relay, const std::string& agent_id) {
  return relay.state.read([&](const Records& records) {
    const auto found = records.agents.find(agent_id);
    if (found == records.agents.end())
      return Reply::error(404, "no agent `" + agent_id + "`");
    const auto& agent = found->second;
    auto raw = nlohmann::json::array();
    // Hex that does not decode gives an empty publicKeyRaw instead of an error. A stored "04ff"
    // gives [4, 255].
    for (const auto byte : util::hex_decode(agent.public_key_hex).value_or(std::vector<uint8_t>{}))
      raw.push_back(byte);
    return Reply::json(200, {{"agentId", agent.agent_id},
                             {"publicKeyHex", agent.public_key_hex},
                             {"publicKeyRaw", raw},
                             {"did", agent.did}});
  });
}

Reply did_pubkey(RelayContext& relay, const std::string& did) {
  return relay.state.read([&](const Records& records) {
    // Agents are searched first, so a key registered in did_keys for an agent's own DID is not
    // reached.
    if (const auto* agent = records.agent_of_did(did))
      return Reply::json(200, {{"signingPubKeyB64", agent->signing_pub_b64}});
    const auto found = records.did_keys.find(did);
    if (found == records.did_keys.end())
      return Reply::error(404, "no signing key for `" + did + "`");
    return Reply::json(200, {{"signingPubKeyB64", found->second}});
  });
}

Reply workflows(RelayContext& relay, const AgentEntry& caller) {
  return relay.state.read([&](const Records& records) {
    auto list = nlohmann::json::array();
    // An agent without assigned workflows gets an empty array, not a 404.
    const auto found = records.workflows.find(caller.agent_id);
    if (found != records.workflows.end()) {
      for (const auto& [id, envelope] : found->second)
        list.push_back(envelope);
    }
    return Reply::json(200, list);
  });
}

boost::asio::awaitable<Reply> command_result(RelayContext& relay, RequestBody& body,
                                             const std::string& cmd_id, const AgentEntry& caller) {
  const auto posted = co_await json_object(body);
  if (!posted || !posted->contains("ok") || !posted->at("ok").is_boolean())
    co_return Reply::error(400, "a command result is an object with a boolean `ok`");
  // A missing `error` reads as null, so leaving it out and sending null mean the same.
  const auto error = posted->value("error", nlohmann::json());
  if (!error.is_null() && !error.is_string())
    co_return Reply::error(400, "a command result's `error` is a string or null");
  auto reply = relay.state.write([&](Records& records) {
    const auto found = records.commands.find(cmd_id);
    if (found == records.commands.end())
      return Reply::error(404, "no command `" + cmd_id + "`");
    auto& command = found->second;
    if (command.agent_id != caller.agent_id)
      return Reply::error(403, "command `" + cmd_id + "` was sent to another agent");
    // A null result means the command is still open. The object stored below is never null, so the
    // first result stands and a repeated post gets 409. Check and store belong in the same write
    // callback.
    if (!command.result.is_null())
      return Reply::error(409, "command `" + cmd_id + "` is already resolved");
    command.result = {{"ok", posted->at("ok")},
                      {"output", posted->value("output", nlohmann::json())},
                      {"error", error}};
    return Reply::json(200, {{"ok", true}});
  });
  // Only an accepted result is saved and wakes whoever waits on this command id. The save comes
  // first, so a waiter is resolved after persist() has finished.
  if (reply.status == 200) {
    co_await relay.persist();
    relay.waiters.resolve(cmd_id);
  }
  co_return reply;
}

Reply download(RelayContext& relay, const Path& path, const AgentEntry& caller) {
  // The route matched exactly four segments, so indexes 1 to 3 exist.
  const auto& own = path[1];
  const auto& msg_id = path[2];
  const auto& filename = path[3];
  if (own != caller.agent_id)
    return Reply::error(403, "downloads are for the caller's own inbox");
  auto reply = relay.state.write([&](Records& records) {
    const auto found = records.messages.find(msg_id);
    // A wrong filename gets the same 404 as an unknown message id.
    if (found == records.messages.end() || found->second.filename != filename)
      return Reply::error(404, "no message `" + msg_id + "/" + filename + "`");
    if (found->second.receiver_id != caller.agent_id)
      return Reply::error(403, "message `" + msg_id + "` is for another agent");
    found->second.downloaded = true;
    Reply file;
    file.content_type = "application/octet-stream";
    // The path is built from an id that has matched a record. Only the path is set here;
    // write_reply opens and streams the file after this callback has ended.
    file.file = relay.state.message_path(msg_id);
    return file;
  });
  return reply;
}

boost::asio::awaitable<Reply> report(RelayContext& relay, RequestBody& body, std::string kind,
                                     const AgentEntry& caller) {
  const auto posted = co_await json_object(body);
  if (!posted)
    co_return Reply::error(400, kind + " is not a JSON object");
  // Any JSON object is accepted and kept with its kind, which is what tells the three report
  // routes apart.
  relay.state.write([&](Records& records) {
    records.add_report({kind, caller.agent_id, unix_ms(), *posted});
  });
  co_await relay.persist();
  co_return Reply::json(200, {{"ok", true}});
}

// Answers with the prompt: enough for workflows that call out and read an answer.
boost::asio::awaitable<Reply> ai_query(RequestBody& body) {
  const auto posted = co_await json_object(body);
  if (!posted || !posted->contains("prompt") || !posted->at("prompt").is_string())
    co_return Reply::error(400, "an AI query needs a string `prompt`");
  const auto prompt = posted->at("prompt").get<std::string>();
  co_return Reply::json(200, {{"ok", true},
                              {"text", "echo: " + prompt},
                              {"value", {{"prompt", prompt}}},
                              {"model", posted->value("model", std::string("dev-echo"))},
                              {"mode", posted->value("mode", std::string("text"))},
                              {"usage", {{"input_chars", prompt.size()}}}});
}

}  // namespace

boost::asio::awaitable<Reply> handle_agent_call(RelayContext& relay, const RequestHead& head,
                                                RequestBody& body, const Path& path,
                                                const AgentEntry& caller) {
  const bool get = head.method == "GET";
  const bool post = head.method == "POST";
  if (get && is(path, {"workflows"}))
    co_return workflows(relay, caller);
  if (get && is(path, {"did", "pubkey", ""}))
    co_return did_pubkey(relay, path[2]);
  if (post && is(path, {"commands", "", "result"}))
    co_return co_await command_result(relay, body, path[1], caller);
  if (post && is(path, {"agents", "resources"}))
    co_return co_await report(relay, body, "resources", caller);
  // This wildcard applies to GET only, so it does not compete with POST agents/resources above.
  if (get && is(path, {"agents", ""}))
    co_return agent_record(relay, path[1]);
  if (post && is(path, {"send"}))
    co_return co_await receive_upload(relay, head, body, caller);
  if (get && is(path, {"download", "", "", ""}))
    co_return download(relay, path, caller);
  if (post && is(path, {"telemetry", "event"}))
    co_return co_await report(relay, body, "telemetry", caller);
  if (post && is(path, {"heartbeat"}))
    co_return co_await report(relay, body, "heartbeat", caller);
  if (post && is(path, {"ai", "query"}))
    co_return co_await ai_query(body);
  kAgentsLog.debug("unknown call", {{"method", head.method}, {"target", head.target}});
  co_return Reply::error(404, "no route for " + head.method + " " + head.target);
}

}  // namespace tarq::dev_relay
