/*
 * Turns a device's link request into a registered agent in three steps that meet in
 * `records.links`. `request_link` checks the keys and stores a pending entry; `approve_link` finds
 * it by code, mints the identity and stores the result in the entry; `poll_link` finds it by
 * handle, hands the result over and erases the entry. An entry goes from kPending through
 * kApproving to kApproved, and back to kPending if minting fails.
 */
#include "link_flow.hpp"

#include <algorithm>
#include <optional>
#include <variant>

#include "base/error.hpp"
#include "identity_mint.hpp"
#include "random_text.hpp"
#include "text/ascii.hpp"
#include "util/base64.hpp"
#include "util/blocking.hpp"
#include "util/log.hpp"

namespace tarq::dev_relay {
namespace {

constexpr log::Logger kLinkLog("tarq_dev_relay::link");
constexpr std::size_t kBodyLimit = 64 * 1024;

// Draws until no stored link, in whatever state, has the code, because `approve_link` looks links
// up by code alone. Call it inside the `state.write` that also inserts the link, or another
// request could take the same code in between. 31 letters in 6 places give 887,503,681 codes, so a
// second draw is rare.
std::string unused_code(const Records& records) {
  for (;;) {
    auto code = random_link_code();
    const bool taken = std::any_of(records.links.begin(), records.links.end(),
                                   [&](const auto& link) { return link.second.code == code; });
    if (!taken)
      return code;
  }
}

}  // namespace

boost::asio::awaitable<Reply> request_link(RelayContext& relay, RequestBody& body) {
  const auto text = co_await read_whole(body, kBodyLimit);
  // With exceptions off, bad JSON gives a discarded value, which is no object either, so both
  // cases end in the same 400.
  const auto request = nlohmann::json::parse(text, nullptr, false);
  if (!request.is_object())
    co_return Reply::error(400, "link request is not a JSON object");
  LinkEntry link;
  const auto device_name = string_member(request, "deviceName");
  const auto platform = string_member(request, "platform");
  const auto ephemeral = string_member(request, "ephemeralPubB64");
  const auto attestation = string_member(request, "attestationPubB64");
  if (!device_name || !platform || !ephemeral || !attestation)
    co_return Reply::error(400,
                           "link request needs the strings deviceName, platform, "
                           "ephemeralPubB64 and attestationPubB64");
  try {
    // Run for its checks alone: the text is what gets stored, and `approve_link` decodes the
    // ephemeral key again.
    decode_link_keys(*ephemeral, *attestation);
  } catch (const Error& error) {
    co_return Reply::error(400, error.what());
  }
  link.handle = random_name("link-", 16);
  link.device_name = *device_name;
  link.platform = *platform;
  link.ephemeral_pub_b64 = *ephemeral;
  link.expires_at_ms = unix_ms() + static_cast<std::uint64_t>(relay.options.link_lifetime.count());
  relay.state.write([&](Records& records) {
    // Set on the local `link` before it is copied into the map, so that the log line and the reply
    // carry the code too.
    link.code = unused_code(records);
    records.links[link.handle] = link;
  });
  co_await relay.persist();
  kLinkLog.info("link requested", {{"code", link.code}, {"device", link.device_name}});
  // Even when approved here, the device gets the ordinary reply and fetches its identity through
  // `poll_link`.
  if (relay.options.auto_approve) {
    const auto approval = co_await approve_link(relay, link.code);
    if (approval.status != 200)
      co_return approval;
  }
  co_return Reply::json(200, {{"handle", link.handle},
                              {"code", link.code},
                              {"pollIntervalMs", relay.options.poll_interval.count()},
                              {"expiresAtMs", link.expires_at_ms}});
}

boost::asio::awaitable<Reply> poll_link(RelayContext& relay, const std::string& handle) {
  const auto now = unix_ms();
  auto reply = relay.state.write([&](Records& records) {
    const auto found = records.links.find(handle);
    if (found == records.links.end())
      return Reply::error(404, "link handle not found");
    const auto& link = found->second;
    // State comes before time: an approved link is handed over even past its expiry, while one
    // still being minted reads as pending until it expires.
    if (link.state != LinkState::kApproved) {
      return Reply::json(200, {{"status", now >= link.expires_at_ms ? "expired" : "pending"}});
    }
    const auto& agent = records.agents.at(link.agent_id);
    auto approval = Reply::json(200, {{"status", "approved"},
                                      {"jwt", agent.token},
                                      {"agentId", agent.agent_id},
                                      {"did", agent.did},
                                      {"sealedPassword", link.sealed_password},
                                      {"encryptedVault", link.encrypted_vault},
                                      {"salt", link.salt}});
    // The approval carries the bearer token: it is handed out once.
    records.links.erase(found);
    return approval;
  });
  co_await relay.persist();
  co_return reply;
}

// Claims the link, mints outside the lock, then stores the result. `code` is taken by value
// because it is still used after the coroutine has suspended.
boost::asio::awaitable<Reply> approve_link(RelayContext& relay, std::string code) {
  code = text::ascii_upper(code);
  const auto now = unix_ms();
  // Claimed under the lock, so that two approvals of one code cannot both mint.
  auto claimed = relay.state.write([&](Records& records) -> std::variant<LinkEntry, Reply> {
    for (auto& [handle, link] : records.links) {
      if (link.code != code)
        continue;
      // Refuses kApproving as well as kApproved. Once `poll_link` has erased the entry, the same
      // code gives 404 instead.
      if (link.state != LinkState::kPending)
        return Reply::error(409, "link code `" + code + "` was already approved");
      if (now >= link.expires_at_ms)
        return Reply::error(410, "link code `" + code + "` has expired");
      link.state = LinkState::kApproving;
      return link;
    }
    return Reply::error(404, "no pending link with code `" + code + "`");
  });
  if (auto* refusal = std::get_if<Reply>(&claimed))
    co_return std::move(*refusal);
  const auto link = std::get<LinkEntry>(std::move(claimed));

  std::optional<MintedIdentity> minted;
  std::exception_ptr failure;
  try {
    // Checked when the link was requested.
    auto mint = [point = util::base64_decode(link.ephemeral_pub_b64).value()] {
      return mint_identity(point);
    };
    // The slow key derivation runs on the pool while this coroutine waits; the lambda owns its
    // copy of the point.
    minted = co_await util::run_blocking(relay.pool, std::move(mint));
  } catch (...) {
    failure = std::current_exception();
  }
  // Gives the claim back, or the code would go on answering 409. `poll_link` erases only approved
  // links, so it cannot have removed this one.
  if (failure) {
    relay.state.write(
        [&](Records& records) { records.links.at(link.handle).state = LinkState::kPending; });
    std::rethrow_exception(failure);
  }

  AgentEntry agent;
  agent.agent_id = random_name("agent-", 6);
  agent.token = random_name("tdr-", 32);
  agent.did = "did:tarq-dev:" + agent.agent_id;
  agent.device_name = link.device_name;
  agent.platform = link.platform;
  agent.public_key_hex = minted->public_key_hex;
  agent.signing_pub_b64 = minted->signing_pub_b64;
  agent.linked_at_ms = now;
  // Agent, token index and link change in one write, so a poll that sees kApproved also finds the
  // agent it looks up.
  relay.state.write([&](Records& records) {
    records.agents[agent.agent_id] = agent;
    records.agent_by_token[agent.token] = agent.agent_id;
    auto& approved = records.links.at(link.handle);
    approved.state = LinkState::kApproved;
    approved.agent_id = agent.agent_id;
    approved.sealed_password = minted->sealed_password;
    approved.encrypted_vault = minted->encrypted_vault;
    approved.salt = minted->salt;
  });
  co_await relay.persist();
  kLinkLog.info("link approved", {{"code", code}, {"agent", agent.agent_id}});
  co_return Reply::json(200, {{"code", code}, {"agentId", agent.agent_id}, {"did", agent.did}});
}

}  // namespace tarq::dev_relay
