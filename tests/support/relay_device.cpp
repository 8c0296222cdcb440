/*
 * Acts as a device towards a relay: it builds requests, sends them one at a time while the caller
 * waits, and carries a link through to the decrypted identity. In link_device each step feeds the
 * next: the request yields a code and a handle, the code serves the approval, the handle the poll,
 * the ephemeral key opens the password, and the password unlocks the vault. An answer that does
 * not allow the next step ends the link with an exception.
 */
#include "support/relay_device.hpp"

#include <array>

#include "base/error.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/p384.hpp"
#include "crypto/pqc/envelope.hpp"
#include "crypto/random.hpp"
#include "crypto/vault_kdf/vault_kdf.hpp"
#include "net/http_client.hpp"
#include "net/multipart.hpp"
#include "support/run_async.hpp"
#include "util/base64.hpp"

namespace tarq::test {
namespace {

// Throws when the JSON value is not a string or its text does not decode, so a malformed approval
// stops the link here.
std::vector<std::uint8_t> decoded(const nlohmann::json& text) {
  return util::base64_decode(text.get<std::string>()).value();
}

}  // namespace

// An empty token leaves the Authorization header out, and without `body` no JSON body is set.
net::Request relay_request(const std::string& relay_url, std::string method,
                           const std::string& path, const std::string& token,
                           const std::optional<nlohmann::json>& body) {
  net::Request request;
  request.method = std::move(method);
  request.url = relay_url + path;
  request.timeout = std::chrono::seconds(30);
  if (!token.empty())
    request.headers.emplace_back("Authorization", "Bearer " + token);
  if (body)
    net::set_json_body(request, *body);
  return request;
}

net::Request admin_request(const std::string& relay_url, std::string method,
                           const std::string& path, const std::optional<nlohmann::json>& body) {
  // The empty token means that an admin request carries the admin header and no bearer token.
  auto request = relay_request(relay_url, std::move(method), path, {}, body);
  request.headers.emplace_back("X-Admin-Token", kAdminToken);
  return request;
}

net::Request upload_request(const std::string& relay_url, const std::string& token,
                            const std::string& sender_id, const std::string& receiver_id,
                            const std::string& filename, const std::string& envelope) {
  // The envelope goes out unchanged as the content of the file part; nothing is encrypted here.
  auto request = relay_request(relay_url, "POST", "/send", token);
  net::MultipartForm form;
  form.add_text("senderId", sender_id);
  form.add_text("receiverId", receiver_id);
  form.add_text("source", "transfer");
  form.add_file("files", filename, "application/octet-stream", envelope);
  net::set_form_body(request, std::move(form));
  return request;
}

net::Response exchange(net::Request request) {
  // The request is a parameter, not a capture, so it lives in the coroutine itself. The client is
  // a local there too and lasts until the response has been received.
  auto run = [](net::Request sent) -> boost::asio::awaitable<net::Response> {
    net::Client client;
    co_return co_await client.request(std::move(sent));
  };
  return run_async(run(std::move(request)));
}

nlohmann::json json_of(const net::Response& response) {
  // With exceptions switched off, a body that is not JSON gives a discarded value instead of a
  // throw.
  return nlohmann::json::parse(response.body, nullptr, false);
}

LinkedAgent link_device(const std::string& relay_url, const std::string& device_name,
                        bool approve) {
  // Its public point goes into the request, and its secret scalar later opens the sealed password,
  // so the key has to last for the whole link.
  const auto ephemeral = crypto::p384::generate();
  std::array<std::uint8_t, 32> seed{};
  crypto::fill_random(seed);
  const crypto::Ed25519SigningKey attestation(seed);
  const auto requested = exchange(relay_request(
      relay_url, "POST", "/device/link/request", {},
      nlohmann::json{
          {"deviceName", device_name},
          {"platform", "linux"},
          {"ephemeralPubB64", util::base64_encode(crypto::p384::public_point(ephemeral.get()))},
          {"attestationPubB64", util::base64_encode(attestation.public_key())}}));
  if (requested.status != 200)
    throw Error({"link request", requested.body});
  const auto issued = json_of(requested);
  // Without `approve` no admin call is made, and the link succeeds only if the relay already
  // answers the poll below with an approval.
  if (approve) {
    const auto approved = exchange(admin_request(relay_url, "POST", "/admin/links/approve",
                                                 nlohmann::json{{"code", issued["code"]}}));
    if (approved.status != 200)
      throw Error({"link approval", approved.body});
  }
  // The relay is polled just once, so an answer of "pending" counts as a failure too.
  const auto polled = exchange(
      relay_request(relay_url, "GET", "/device/link/poll/" + issued["handle"].get<std::string>()));
  const auto approval = json_of(polled);
  if (approval.value("status", "") != "approved")
    throw Error({"link poll", polled.body});

  // The password was sealed to the ephemeral point sent above, so only this key's scalar opens it.
  const auto password = crypto::pqc::open(crypto::p384::secret_scalar(ephemeral.get()).span(),
                                          decoded(approval["sealedPassword"]));
  // The opened password is raw bytes; the view hands them over as text without making another copy
  // of the secret.
  const auto vault_key = crypto::vault_kdf::derive_vault_key(
      std::string_view(reinterpret_cast<const char*>(password.data()), password.size()),
      decoded(approval["salt"]));
  const auto plaintext = crypto::vault_kdf::vault_decrypt(
      crypto::vault_kdf::VaultKey(vault_key.data(), crypto::vault_kdf::kKeySize),
      decoded(approval["encryptedVault"]));
  return {approval["agentId"], approval["jwt"], approval["did"],
          std::make_shared<const crypto::identity::Identity>(
              crypto::identity::parse_vault_blob(plaintext.span()))};
}

}  // namespace tarq::test
