#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace tarq::dev_relay {

// Milliseconds since the Unix epoch.
std::uint64_t unix_ms();

struct AgentEntry {
  std::string agent_id;
  std::string token;
  std::string did;
  std::string device_name;
  std::string platform;
  std::string public_key_hex;
  std::string signing_pub_b64;
  std::uint64_t linked_at_ms = 0;
};

enum class LinkState { kPending, kApproving, kApproved };

// One link attempt, from the request until its approval is handed over (then it is gone).
struct LinkEntry {
  std::string handle;
  std::string code;
  std::string device_name;
  std::string platform;
  std::string ephemeral_pub_b64;
  std::uint64_t expires_at_ms = 0;
  LinkState state = LinkState::kPending;
  std::string agent_id;         // set once approved
  std::string sealed_password;  // the approval's payload, base64
  std::string encrypted_vault;
  std::string salt;
};

// A stored envelope; its bytes live in the messages folder under the message id.
struct MessageEntry {
  std::string msg_id;
  std::string sender_id;
  std::string receiver_id;
  std::string filename;
  std::uint64_t size = 0;
  std::uint64_t created_at_ms = 0;
  bool notified = false;  // a new_message frame reached one of the receiver's sessions
  bool downloaded = false;
};

struct CommandEntry {
  std::string cmd_id;
  std::string agent_id;
  std::string op;
  nlohmann::json args;
  nlohmann::json result;  // {ok, output, error} once posted; null before
  std::uint64_t sent_at_ms = 0;
};

// A heartbeat, resource report or telemetry event as posted, kept for inspection.
struct ReportEntry {
  std::string kind;
  std::string agent_id;
  std::uint64_t at_ms = 0;
  nlohmann::json body;
};

struct Records {
  std::map<std::string, AgentEntry> agents;           // by agent id
  std::map<std::string, std::string> agent_by_token;  // derived from agents
  std::map<std::string, LinkEntry> links;             // by handle
  std::map<std::string, MessageEntry> messages;       // by message id
  // Workflow envelopes assigned to each agent, by agent id and then workflow id.
  std::map<std::string, std::map<std::string, nlohmann::json>> workflows;
  // Ed25519 public keys (base64) of signers other than the agents, by DID.
  std::map<std::string, std::string> did_keys;
  std::map<std::string, CommandEntry> commands;  // by command id
  std::deque<ReportEntry> reports;               // oldest first, at most kMaxReports

  static constexpr std::size_t kMaxReports = 1000;
  void add_report(ReportEntry report);
  const AgentEntry* agent_of_token(const std::string& token) const;
  const AgentEntry* agent_of_did(const std::string& did) const;
};

// The relay's records, shared by every connection, and their file `state.json` in the state
// folder, replaced atomically; envelopes live beside it in `messages/`. Thread-safe.
class RelayState {
 public:
  // Loads `state.json` when the folder has one. Throws `Error` when the folder cannot be
  // made or the file does not parse.
  explicit RelayState(std::filesystem::path folder);

  // Runs `look` on the records under the lock and returns its result.
  template <class Look>
  auto read(Look&& look) const {
    std::lock_guard lock(mutex_);
    return std::forward<Look>(look)(static_cast<const Records&>(records_));
  }
  // Runs `change` on the records under the lock; the change reaches the file at the next
  // `persist`.
  template <class Change>
  auto write(Change&& change) {
    std::lock_guard lock(mutex_);
    ++version_;
    return std::forward<Change>(change)(records_);
  }

  // Writes the records to the file unless they are already there. Blocking.
  void persist();

  const std::filesystem::path& messages_folder() const { return messages_folder_; }
  std::filesystem::path message_path(const std::string& msg_id) const;

 private:
  std::filesystem::path file_;
  std::filesystem::path messages_folder_;
  mutable std::mutex mutex_;
  Records records_;
  std::uint64_t version_ = 0;
  std::mutex persist_mutex_;
  std::uint64_t persisted_version_ = 0;
};

}  // namespace tarq::dev_relay
