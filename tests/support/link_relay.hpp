#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_http_server.hpp"

namespace tarq::test {

// The vault blob the relay hands over at link time, for a fresh P-384 key pair.
std::string fresh_vault_blob();

// What an approving relay encrypts and how; each field can be set wrong on purpose.
struct Approval {
  std::string jwt = "jwt-for-agent-7";
  std::string agent_id = "agent-7";
  std::string did = "did:tarq:agent-7";
  std::string vault_plaintext = fresh_vault_blob();
  std::string password = "h\xC3\xA9llo vault";
  std::vector<std::uint8_t> salt = std::vector<std::uint8_t>(16, 0x5a);
  // Seal the password to this 97-byte point instead of the link request's key.
  std::vector<std::uint8_t> seal_to;
  // Derive the vault key from this salt instead, so that the sent salt is wrong.
  std::vector<std::uint8_t> encrypt_with_salt;
  // Sent instead of the base64 of the field, when not empty.
  std::string salt_text;
  std::string sealed_password_text;
};

// The "approved" poll body for the device whose link request body is `link_request`: the
// password sealed to its ephemeral key, the vault under PBKDF2-HMAC-SHA256 of the password
// (600000 rounds). Built on raw OpenSSL, not on the agent's crypto code.
std::string approval_body(const std::string& link_request, const Approval& approval);

// A relay that issues the code "K7Q2XM" with handle "handle-1" and answers the polls of
// that handle from a script: answer n for poll n, the last one again for every later poll.
// Every other request is answered 404.
class ScriptedLinkRelay {
 public:
  // An answer to a poll, given the body of the link request.
  using PollAnswer = std::function<Reply(const std::string& link_request)>;

  ScriptedLinkRelay(std::uint64_t poll_interval_ms, std::vector<PollAnswer> polls);

  std::string url() const { return server_.url(""); }
  int polls() const { return polls_; }
  std::string link_request() const;
  const TestHttpServer& server() const { return server_; }

  static PollAnswer pending();
  static PollAnswer status(std::string status);
  static PollAnswer http_status(unsigned status);
  static PollAnswer approve(Approval approval = {});

 private:
  Reply answer(const ReceivedRequest& request);

  std::uint64_t poll_interval_ms_;
  std::vector<PollAnswer> script_;
  std::atomic<int> polls_{0};
  mutable std::mutex mutex_;
  std::string link_request_;
  TestHttpServer server_;
};

// Stores a linked identity with `vault_plaintext` in the file vault of the data directory
// `data_dir` (the folder that holds vault.enc), as a link would have.
void store_linked_identity(const std::filesystem::path& data_dir,
                           const std::string& vault_plaintext = fresh_vault_blob(),
                           const std::string& agent_id = "agent-7");

}  // namespace tarq::test
