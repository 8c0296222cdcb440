/*
 * Keeps the relay's records in memory and mirrors them to one JSON file. The constructor loads
 * that file; afterwards handlers change the records under mutex_, and each change raises version_.
 * Persisting compares that number with the version last written, takes a snapshot under the lock
 * and writes it outside the lock. The token index is not stored but rebuilt from the agents on
 * loading.
 */
#include "relay_state.hpp"
#include "platform/path_text.hpp"

#include <chrono>
#include <fstream>
#include <sstream>

#include "base/error.hpp"
#include "platform/durable_file.hpp"
#include "platform/partial_file.hpp"

namespace tarq::dev_relay {

// A key missing from the file leaves the member at its default, so fields can be added without a
// new format number. An unknown state string reads as the first pair, kPending.
NLOHMANN_JSON_SERIALIZE_ENUM(LinkState, {{LinkState::kPending, "pending"},
                                         {LinkState::kApproving, "approving"},
                                         {LinkState::kApproved, "approved"}})
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(AgentEntry, agent_id, token, did, device_name,
                                                platform, public_key_hex, signing_pub_b64,
                                                linked_at_ms)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(LinkEntry, handle, code, device_name, platform,
                                                ephemeral_pub_b64, expires_at_ms, state, agent_id,
                                                sealed_password, encrypted_vault, salt)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(MessageEntry, msg_id, sender_id, receiver_id,
                                                filename, size, created_at_ms, notified, downloaded)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(CommandEntry, cmd_id, agent_id, op, args, result,
                                                sent_at_ms)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(ReportEntry, kind, agent_id, at_ms, body)

namespace {

// Loading accepts this number alone, so raising it makes existing state files unreadable.
constexpr int kFormat = 1;

nlohmann::json to_file_json(const Records& records) {
  return {{"format", kFormat},
          {"agents", records.agents},
          {"links", records.links},
          {"messages", records.messages},
          {"workflows", records.workflows},
          {"did_keys", records.did_keys},
          {"commands", records.commands},
          {"reports", records.reports}};
}

Records from_file_json(const nlohmann::json& file) {
  // A file without "format" counts as 0 and is refused too.
  if (file.value("format", 0) != kFormat)
    throw Error("unknown state format " + file.value("format", nlohmann::json()).dump());
  Records records;
  file.at("agents").get_to(records.agents);
  file.at("links").get_to(records.links);
  file.at("messages").get_to(records.messages);
  file.at("workflows").get_to(records.workflows);
  file.at("did_keys").get_to(records.did_keys);
  file.at("commands").get_to(records.commands);
  file.at("reports").get_to(records.reports);
  for (const auto& [id, agent] : records.agents)
    records.agent_by_token[agent.token] = id;
  return records;
}

}  // namespace

std::uint64_t unix_ms() {
  // A clock set before 1970 gives 0 instead of wrapping round to a huge unsigned value.
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return since.count() < 0
             ? 0
             : static_cast<std::uint64_t>(
                   std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void Records::add_report(ReportEntry report) {
  reports.push_back(std::move(report));
  while (reports.size() > kMaxReports)
    reports.pop_front();
}

// `at` throws if the index names an agent that is gone, so both maps must change together. The
// pointer leads into the records: use it only under the lock that guards them.
const AgentEntry* Records::agent_of_token(const std::string& token) const {
  const auto id = agent_by_token.find(token);
  return id == agent_by_token.end() ? nullptr : &agents.at(id->second);
}

const AgentEntry* Records::agent_of_did(const std::string& did) const {
  for (const auto& [id, agent] : agents) {
    if (agent.did == did)
      return &agent;
  }
  return nullptr;
}

RelayState::RelayState(std::filesystem::path folder)
    : file_(folder / "state.json"), messages_folder_(folder / "messages") {
  with_context("open relay state " + platform::path_text_lossy(folder), [&] {
    std::filesystem::create_directories(messages_folder_);
    // No upload through this object can be running yet, so partial files need no grace period.
    platform::remove_stale_partial_files(messages_folder_, std::chrono::seconds(0));
    std::ifstream in(file_, std::ios::binary);
    // Without a readable file the relay starts with empty records.
    if (!in)
      return;
    std::stringstream text;
    text << in.rdbuf();
    try {
      records_ = from_file_json(nlohmann::json::parse(text.str()));
    } catch (const nlohmann::json::exception& error) {
      throw Error({"read " + platform::path_text_lossy(file_), error.what()});
    }
  });
}

void RelayState::persist() {
  // Held for the whole call, so an older snapshot cannot overwrite a newer one; it also guards
  // persisted_version_. Callers that queue here often find their change already written by the one
  // before them and return.
  std::lock_guard writing(persist_mutex_);
  std::string text;
  std::uint64_t version = 0;
  {
    // Only the serialising holds mutex_, so readers and writers do not wait for the disk.
    std::lock_guard lock(mutex_);
    if (version_ == persisted_version_)
      return;
    text = to_file_json(records_).dump(1);
    version = version_;
  }
  platform::replace_file_durably(file_, text);
  // Reached only if the write did not throw, so a failed write is tried again by the next call.
  // Example: version 7 is being written when a change makes it 8; 7 is recorded here, and the next
  // call sees 8 and writes again.
  persisted_version_ = version;
}

std::filesystem::path RelayState::message_path(const std::string& msg_id) const {
  return messages_folder_ / (msg_id + ".pqc");
}

}  // namespace tarq::dev_relay
