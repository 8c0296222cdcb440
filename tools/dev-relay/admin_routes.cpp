#include "admin_routes.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "frames.hpp"
#include "link_flow.hpp"
#include "random_text.hpp"
#include "util/log.hpp"
#include "workflow/workflow_config.hpp"

namespace tarq::dev_relay {
namespace {

namespace asio = boost::asio;

constexpr log::Logger kAdminLog("tarq_dev_relay::admin");
constexpr std::size_t kAdminBodyLimit = 16 * 1024 * 1024;
constexpr std::chrono::minutes kLongestWait{10};

bool is_loopback(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).is_loopback();
  return address.is_loopback();
}

nlohmann::json listing(RelayContext& relay, const std::string& what) {
  return relay.state.read([&](const Records& records) {
    auto list = nlohmann::json::array();
    if (what == "agents") {
      for (const auto& [id, agent] : records.agents)
        list.push_back({{"agentId", id},
                        {"did", agent.did},
                        {"deviceName", agent.device_name},
                        {"platform", agent.platform},
                        {"publicKeyHex", agent.public_key_hex},
                        {"signingPubKeyB64", agent.signing_pub_b64},
                        {"online", relay.hub.online(id)}});
    } else if (what == "links") {
      for (const auto& [handle, link] : records.links)
        list.push_back({{"handle", handle},
                        {"code", link.code},
                        {"deviceName", link.device_name},
                        {"expiresAtMs", link.expires_at_ms},
                        {"approved", link.state == LinkState::kApproved}});
    } else if (what == "messages") {
      for (const auto& [id, message] : records.messages)
        list.push_back({{"msgId", id},
                        {"senderId", message.sender_id},
                        {"receiverId", message.receiver_id},
                        {"filename", message.filename},
                        {"size", message.size},
                        {"notified", message.notified},
                        {"downloaded", message.downloaded}});
    } else if (what == "commands") {
      for (const auto& [id, command] : records.commands)
        list.push_back({{"cmdId", id},
                        {"agentId", command.agent_id},
                        {"op", command.op},
                        {"args", command.args},
                        {"result", command.result}});
    } else {
      for (const auto& report : records.reports)
        list.push_back({{"kind", report.kind},
                        {"agentId", report.agent_id},
                        {"atMs", report.at_ms},
                        {"body", report.body}});
    }
    return list;
  });
}

Reply assign_workflow(RelayContext& relay, const nlohmann::json& posted) {
  const auto* agent_id = string_member(posted, "agentId");
  const auto* workflow_id = string_member(posted, "workflowId");
  const auto config = posted.find("config");
  if (!agent_id || !workflow_id || config == posted.end() || !config->is_object())
    return Reply::error(400, "a workflow needs agentId, workflowId and a config object");
  // An agent reads the whole list strictly: one bad document would hide all the others.
  try {
    workflow::parse(config->dump());
  } catch (const std::exception& error) {
    return Reply::error(400, std::string("config is not a workflow document: ") + error.what());
  }
  nlohmann::json envelope = {{"workflowId", *workflow_id}, {"config", *config}};
  for (const char* key : {"name", "status", "updatedAt"}) {
    if (const auto* value = string_member(posted, key))
      envelope[key] = *value;
  }
  return relay.state.write([&](Records& records) {
    if (!records.agents.contains(*agent_id))
      return Reply::error(404, "no agent `" + *agent_id + "`");
    records.workflows[*agent_id][*workflow_id] = envelope;
    return Reply::json(200, {{"ok", true}});
  });
}

Reply register_did_key(RelayContext& relay, const nlohmann::json& posted) {
  const auto* did = string_member(posted, "did");
  const auto* key = string_member(posted, "signingPubKeyB64");
  if (!did || !key)
    return Reply::error(400, "a DID key needs the strings did and signingPubKeyB64");
  relay.state.write([&](Records& records) { records.did_keys[*did] = *key; });
  return Reply::json(200, {{"ok", true}});
}

boost::asio::awaitable<Reply> send_command(RelayContext& relay, const nlohmann::json& posted) {
  const auto* agent_id = string_member(posted, "agentId");
  const auto* op = string_member(posted, "op");
  const auto wait = posted.value("waitMs", nlohmann::json(std::uint64_t{0}));
  if (!agent_id || !op || !wait.is_number_unsigned())
    co_return Reply::error(400, "a command needs the strings agentId and op (waitMs: unsigned)");
  CommandEntry command;
  command.cmd_id = random_name("cmd-", 8);
  command.agent_id = *agent_id;
  command.op = *op;
  command.args = posted.value("args", nlohmann::json());
  command.sent_at_ms = unix_ms();
  const auto wait_for = std::min<std::chrono::milliseconds>(
      std::chrono::milliseconds(wait.get<std::uint64_t>()), kLongestWait);
  relay.state.write([&](Records& records) { records.commands[command.cmd_id] = command; });
  const auto timer =
      relay.waiters.expect(command.cmd_id, co_await asio::this_coro::executor, wait_for);
  if (relay.hub.send_to(command.agent_id, command_frame(command)) == 0) {
    relay.waiters.forget(command.cmd_id);
    relay.state.write([&](Records& records) { records.commands.erase(command.cmd_id); });
    co_return Reply::error(409, "agent `" + command.agent_id + "` is not connected");
  }
  co_await relay.persist();
  kAdminLog.info("command sent", {{"cmd_id", command.cmd_id}, {"op", command.op}});
  if (wait_for.count() > 0)
    co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
  relay.waiters.forget(command.cmd_id);
  const auto result = relay.state.read(
      [&](const Records& records) { return records.commands.at(command.cmd_id).result; });
  if (wait_for.count() > 0 && result.is_null())
    co_return Reply::json(504, {{"cmdId", command.cmd_id}, {"error", "no result in time"}});
  co_return Reply::json(200, {{"cmdId", command.cmd_id}, {"result", result}});
}

Reply push_frame(RelayContext& relay, const nlohmann::json& posted) {
  const auto* agent_id = string_member(posted, "agentId");
  const auto frame = posted.find("frame");
  if (!agent_id || frame == posted.end())
    return Reply::error(400, "a frame needs agentId and frame (text or JSON)");
  const auto text = frame->is_string() ? frame->get<std::string>() : frame->dump();
  const auto sessions = relay.hub.send_to(*agent_id, text);
  return Reply::json(200, {{"sessions", sessions}});
}

Reply set_faults(RelayContext& relay, const nlohmann::json& posted) {
  auto& faults = relay.faults;
  if (const auto status = posted.find("status"); status != posted.end()) {
    if (!status->is_number_unsigned() ||
        (status->get<unsigned>() != 0 &&
         (status->get<unsigned>() < 400 || status->get<unsigned>() > 599)))
      return Reply::error(400, "status is 0 (off) or an error status");
    faults.status = status->get<unsigned>();
  }
  if (const auto stall = posted.find("stallMs"); stall != posted.end()) {
    if (!stall->is_number_unsigned())
      return Reply::error(400, "stallMs is unsigned");
    faults.stall_ms = stall->get<std::uint64_t>();
  }
  if (const auto refuse = posted.find("refuseWebSockets"); refuse != posted.end()) {
    if (!refuse->is_boolean())
      return Reply::error(400, "refuseWebSockets is a boolean");
    faults.refuse_websockets = refuse->get<bool>();
  }
  if (posted.value("dropWebSockets", false))
    relay.hub.drop_all();
  return Reply::json(200, {{"status", faults.status.load()},
                           {"stallMs", faults.stall_ms.load()},
                           {"refuseWebSockets", faults.refuse_websockets.load()}});
}

}  // namespace

boost::asio::awaitable<Reply> handle_admin_call(RelayContext& relay, const RequestHead& head,
                                                RequestBody& body,
                                                const std::vector<std::string>& path) {
  const auto* token = head.header("x-admin-token");
  if (!is_loopback(head.remote) || relay.options.admin_token.empty() || token == nullptr ||
      *token != relay.options.admin_token)
    co_return Reply::error(403, "the admin interface needs the admin token, from this machine");
  const auto what = path.size() == 2 ? path[1] : std::string();
  if (head.method == "GET") {
    if (what == "agents" || what == "links" || what == "messages" || what == "commands" ||
        what == "reports")
      co_return Reply::json(200, listing(relay, what));
    co_return Reply::error(404, "no admin listing " + head.target);
  }
  if (head.method != "POST")
    co_return Reply::error(405, "the admin interface takes GET and POST");
  const auto posted =
      nlohmann::json::parse(co_await read_whole(body, kAdminBodyLimit), nullptr, false);
  if (!posted.is_object())
    co_return Reply::error(400, "admin calls take a JSON object");
  if (path.size() == 3 && path[1] == "links" && path[2] == "approve") {
    const auto* code = string_member(posted, "code");
    if (!code)
      co_return Reply::error(400, "approval needs the string code");
    co_return co_await approve_link(relay, *code);
  }
  Reply reply;
  if (what == "workflows")
    reply = assign_workflow(relay, posted);
  else if (what == "did-keys")
    reply = register_did_key(relay, posted);
  else if (what == "commands")
    co_return co_await send_command(relay, posted);
  else if (what == "frames")
    co_return push_frame(relay, posted);
  else if (what == "faults")
    co_return set_faults(relay, posted);
  else
    co_return Reply::error(404, "no admin call " + head.target);
  co_await relay.persist();
  co_return reply;
}

}  // namespace tarq::dev_relay
