/*
 * Plays the relay's side of device linking: it records the link request, answers polls from a
 * script and, when approving, encrypts a password and a vault for the requesting device. The link
 * request has to arrive before an approving poll, because approval_body takes the ephemeral key
 * from the recorded body. A mutex guards that body, and an atomic counter picks the poll answer.
 * store_linked_identity needs no relay and saves an identity through the vault storage directly.
 */
#include "support/link_relay.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "crypto/p384.hpp"
#include "platform/credential_store.hpp"
#include "support/openssl_reference.hpp"
#include "util/base64.hpp"
#include "vault/machine_key.hpp"
#include "vault/vault_storage.hpp"

namespace tarq::test {
namespace {

using Buffer = std::vector<std::uint8_t>;

// Writes the bytes as decimal numbers: 1 and 255 become "[1,255]", and no bytes become "[]".
std::string json_bytes(std::span<const std::uint8_t> bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i)
    out += (i ? "," : "") + std::to_string(bytes[i]);
  return out + "]";
}

Buffer random_bytes(std::size_t size) {
  Buffer out(size);
  if (RAND_bytes(out.data(), static_cast<int>(size)) != 1)
    throw std::runtime_error("RAND_bytes failed");
  return out;
}

Buffer bytes_of(std::string_view text) {
  return Buffer(text.begin(), text.end());
}

// The sealed envelope: length word, ephemeral point, nonce, ciphertext, tag; the content key
// is the first 32 bytes of the shared x-coordinate.
Buffer seal(const Buffer& recipient_point, const Buffer& plaintext) {
  const auto ephemeral = reference::p384_generate();
  // The recipient reaches the same x-coordinate from its own scalar and the ephemeral point, which
  // is why that point travels in the envelope.
  auto key = reference::p384_shared_x(ephemeral.scalar, recipient_point);
  // The x-coordinate has 48 bytes, but AES-256 takes a key of exactly 32.
  key.resize(32);
  const auto nonce = random_bytes(12);
  const auto sealed = reference::aes256gcm_encrypt(key, nonce, plaintext);
  // 0x0061 is 97, the size of the uncompressed point that follows. The envelope of an n-byte
  // plaintext has 2 + 97 + 12 + n + 16 = n + 127 bytes.
  Buffer out = {0x00, 0x61};
  out.insert(out.end(), ephemeral.point.begin(), ephemeral.point.end());
  out.insert(out.end(), nonce.begin(), nonce.end());
  out.insert(out.end(), sealed.ciphertext.begin(), sealed.ciphertext.end());
  out.insert(out.end(), sealed.tag.begin(), sealed.tag.end());
  return out;
}

// Hash, rounds and key size have to equal those of the reading side; any difference gives another
// key, and the GCM tag then does not verify.
Buffer vault_key(const std::string& password, const Buffer& salt) {
  Buffer key(32);
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                        static_cast<int>(salt.size()), 600000, EVP_sha256(),
                        static_cast<int>(key.size()), key.data()) != 1)
    throw std::runtime_error("PBKDF2 failed");
  return key;
}

// The layout is nonce, ciphertext, tag, so n bytes of plaintext become n + 28. The nonce is new on
// each call, and equal plaintexts therefore give different bytes.
Buffer vault_ciphertext(const Buffer& key, const Buffer& plaintext) {
  const auto nonce = random_bytes(12);
  const auto sealed = reference::aes256gcm_encrypt(key, nonce, plaintext);
  Buffer out = nonce;
  out.insert(out.end(), sealed.ciphertext.begin(), sealed.ciphertext.end());
  out.insert(out.end(), sealed.tag.begin(), sealed.tag.end());
  return out;
}

Reply json_reply(const nlohmann::json& body) {
  return Reply{
      .status = 200, .headers = {{"Content-Type", "application/json"}}, .body = body.dump()};
}

}  // namespace

// Both fields come from the same key. The public one is the bare point, while the private one is a
// whole PKCS#8 document despite its name.
std::string fresh_vault_blob() {
  const auto key = crypto::p384::generate();
  return R"({"publicKeyRaw":)" + json_bytes(crypto::p384::public_point(key.get())) +
         R"(,"privateKeyRaw":)" + json_bytes(reference::pkcs8_der(key.get())) +
         R"(,"algorithm":"P-384"})";
}

// Parsing throws when the link request is not JSON or lacks "ephemeralPubB64".
std::string approval_body(const std::string& link_request, const Approval& approval) {
  const auto request = nlohmann::json::parse(link_request);
  const auto ephemeral = *util::base64_decode(request.at("ephemeralPubB64").get<std::string>());
  const Buffer recipient = approval.seal_to.empty() ? ephemeral : approval.seal_to;
  // With encrypt_with_salt set, the vault key comes from that salt while the body still carries
  // approval.salt. The password then opens correctly, but the key derived from it does not fit the
  // vault.
  const auto& key_salt =
      approval.encrypt_with_salt.empty() ? approval.salt : approval.encrypt_with_salt;
  const auto key = vault_key(approval.password, key_salt);
  // A text override goes out as it stands, without base64 encoding, so a test can send a value
  // that does not decode.
  nlohmann::json body = {
      {"status", "approved"},
      {"jwt", approval.jwt},
      {"agentId", approval.agent_id},
      {"did", approval.did},
      {"sealedPassword", approval.sealed_password_text.empty()
                             ? util::base64_encode(seal(recipient, bytes_of(approval.password)))
                             : approval.sealed_password_text},
      {"encryptedVault",
       util::base64_encode(vault_ciphertext(key, bytes_of(approval.vault_plaintext)))},
      {"salt",
       approval.salt_text.empty() ? util::base64_encode(approval.salt) : approval.salt_text},
  };
  return body.dump();
}

// server_ is the last member, so the script, counter and mutex exist before a request can reach
// answer(), and the server is destroyed before them.
ScriptedLinkRelay::ScriptedLinkRelay(std::uint64_t poll_interval_ms, std::vector<PollAnswer> polls)
    : poll_interval_ms_(poll_interval_ms),
      script_(std::move(polls)),
      server_([this](const ReceivedRequest& request) { return answer(request); }) {}

std::string ScriptedLinkRelay::link_request() const {
  // The copy is made under the lock, so a script entry works on its own string while another
  // request may replace the member.
  std::lock_guard lock(mutex_);
  return link_request_;
}

Reply ScriptedLinkRelay::answer(const ReceivedRequest& request) {
  if (request.method == "POST" && request.target == "/device/link/request") {
    {
      // A later link request replaces the recorded one, but the poll counter goes on from where it
      // was.
      std::lock_guard lock(mutex_);
      link_request_ = request.body;
    }
    return json_reply(
        {{"handle", "handle-1"}, {"code", "K7Q2XM"}, {"pollIntervalMs", poll_interval_ms_}});
  }
  if (request.method == "GET" && request.target == "/device/link/poll/handle-1") {
    // The atomic increment gives each poll its own index even when polls overlap.
    const auto index = static_cast<std::size_t>(polls_++);
    // With three answers, polls 0, 1 and 2 use entries 0, 1 and 2, and poll 3 uses entry 2 again.
    // The script must hold at least one answer, since the last index is size() - 1.
    return script_[std::min(index, script_.size() - 1)](link_request());
  }
  return Reply{.status = 404};
}

ScriptedLinkRelay::PollAnswer ScriptedLinkRelay::pending() {
  return status("pending");
}

// The answer keeps its own copy of the text, because it is called long after this function has
// returned.
ScriptedLinkRelay::PollAnswer ScriptedLinkRelay::status(std::string status) {
  return [status](const std::string&) { return json_reply({{"status", status}}); };
}

ScriptedLinkRelay::PollAnswer ScriptedLinkRelay::http_status(unsigned status) {
  return [status](const std::string&) { return Reply{.status = status, .body = "no"}; };
}

ScriptedLinkRelay::PollAnswer ScriptedLinkRelay::approve(Approval approval) {
  // The body is built anew for each poll, so repeated approvals carry different nonces and
  // ciphertexts for the same contents.
  return [approval](const std::string& link_request) {
    return Reply{.status = 200,
                 .headers = {{"Content-Type", "application/json"}},
                 .body = approval_body(link_request, approval)};
  };
}

// The token and DID follow from agent_id: "agent-9" gives "jwt-for-agent-9" and
// "did:tarq:agent-9". The default id gives the same three values as a default Approval.
void store_linked_identity(const std::filesystem::path& data_dir,
                           const std::string& vault_plaintext, const std::string& agent_id) {
  vault::StoredIdentity identity;
  identity.jwt = "jwt-for-" + agent_id;
  identity.agent_id = agent_id;
  identity.did = "did:tarq:" + agent_id;
  identity.vault_plaintext = crypto::SecretBytes(std::string_view(vault_plaintext));
  const vault::VaultStorage storage(vault::VaultStorage::Sources{
      .credentials = platform::system_credential_store("tarq-agent"),
      .file_only = true,
      .vault_path = [data_dir] { return data_dir / "vault.enc"; },
      .link_code_path = [data_dir] { return data_dir / "link-code.txt"; },
      .machine_identifier = vault::system_machine_identifier,
  });
  storage.save(identity);
}

}  // namespace tarq::test
