/*
 * Links this device to an account and returns the identity to store. run_device_link makes
 * throw-away keys, sends their public halves to the relay, shows the code it gets back, and polls
 * until the relay gives a final status. An approval is opened in a chain: the ephemeral secret
 * unseals the vault password, the password and salt give the vault key, and that key decrypts the
 * vault. The ephemeral key must therefore stay alive from the request to the opening. Blocking
 * work, the display of the code and the opening, goes to the blocking pool so that it does not
 * hold up the executor.
 */
#include "auth/device_link.hpp"

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>
#include <utility>
#include <vector>

#include "api/relay_client.hpp"
#include "auth/logger.hpp"
#include "base/error.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/p384.hpp"
#include "crypto/pqc/envelope.hpp"
#include "crypto/random.hpp"
#include "crypto/secret_bytes.hpp"
#include "crypto/vault_kdf/vault_kdf.hpp"
#include "platform/environment_variable.hpp"
#include "text/utf8.hpp"
#include "util/base64.hpp"
#include "util/blocking.hpp"
#include "util/log.hpp"

namespace tarq::auth {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// Takes a point in time, not a duration: one that has already passed completes at once, which the
// polling schedule relies on.
asio::awaitable<void> sleep_on_timer(Clock::time_point deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await timer.async_wait(asio::use_awaitable);
}

// `context` names the field in the error, followed by the reason why the text was refused.
std::vector<std::uint8_t> decode_base64_field(std::string_view text, const char* context) {
  auto bytes = util::base64_decode(text);
  if (!bytes)
    throw Error(std::vector<std::string>{context, util::base64_refusal(text)},
                ErrorKind::kInvalidInput);
  return std::move(*bytes);
}

// Where `text` stops being UTF-8, for the error's cause.
std::string utf8_refusal(std::string_view text) {
  // Steps over whole sequences until one is malformed: for "ab" followed by the byte 0xFF the
  // reported offset is 2. Text that is valid throughout gives an empty string.
  std::size_t offset = 0;
  while (offset < text.size()) {
    const auto sequence = text::first_utf8_sequence(text.substr(offset));
    if (!sequence.well_formed)
      return "invalid UTF-8 sequence of " + std::to_string(sequence.length) + " bytes at offset " +
             std::to_string(offset);
    offset += sequence.length;
  }
  return {};
}

// Opens an approval with the throw-away secret: CPU work of a few hundred milliseconds (the
// key derivation), run on the blocking pool.
vault::StoredIdentity open_approval(const api::LinkApproval& approval,
                                    const crypto::p384::Key& ephemeral) {
  // All three fields are decoded before any cryptography, so a malformed one fails without the
  // cost of the key derivation.
  const auto sealed_password =
      decode_base64_field(approval.sealed_password, "decode sealedPassword");
  const auto encrypted_vault =
      decode_base64_field(approval.encrypted_vault, "decode encryptedVault");
  const auto salt = decode_base64_field(approval.salt, "decode salt");

  // Declared outside the block because it is needed later, while the secret scalar is released at
  // the block's end, before the slow derivation starts.
  crypto::SecretBytes password;
  {
    const auto secret = crypto::p384::secret_scalar(ephemeral.get());
    util::Bytes opened = with_context(
        "unseal vault password", [&] { return crypto::pqc::open(secret.span(), sealed_password); });
    // Copied into the wiping buffer first and cleared after; the plain buffer would otherwise
    // leave the password in freed memory.
    password = crypto::SecretBytes(std::span<const std::uint8_t>(opened));
    crypto::wipe(opened);
  }
  if (!text::is_valid_utf8(password.view()))
    throw Error(std::vector<std::string>{"password not utf-8", utf8_refusal(password.view())},
                ErrorKind::kInvalidInput);

  const auto key = crypto::vault_kdf::derive_vault_key(password.view(), salt);
  vault::StoredIdentity identity;
  // Decryption comes before the other fields are filled, so an identity is returned only when its
  // vault could be opened.
  identity.vault_plaintext = with_context("decrypt encryptedVault", [&] {
    return crypto::vault_kdf::vault_decrypt(
        crypto::vault_kdf::VaultKey(key.data(), crypto::vault_kdf::kKeySize), encrypted_vault);
  });
  identity.jwt = approval.jwt;
  identity.agent_id = approval.agent_id;
  identity.did = approval.did;
  return identity;
}

}  // namespace

// The first variable that is set wins, even when its value is empty; the fixed name is used only
// when neither is set.
std::string device_name(const std::function<std::optional<std::string>(const char*)>& env) {
  if (auto name = env("TARQ_DEVICE_NAME"))
    return *name;
  if (auto name = env("COMPUTERNAME"))
    return *name;
  return "tarq-agent";
}

// Keeps the relay from causing a busy loop or a near-endless wait: 0 becomes 1000, 5000 stays,
// 90000 becomes 60000. Clamping the unsigned value first also keeps a huge number from overflowing
// the signed duration.
std::chrono::milliseconds link_poll_interval(std::uint64_t poll_interval_ms) {
  return std::chrono::milliseconds(std::clamp<std::uint64_t>(poll_interval_ms, 1000, 60000));
}

asio::awaitable<vault::StoredIdentity> run_device_link(std::string relay_url,
                                                       DeviceLinkOptions options) {
  // Unset hooks get the real environment, clock and timer; a caller that replaces the clock should
  // replace the sleep as well, since the deadlines come from `now`.
  if (!options.env)
    options.env = platform::environment_variable;
  if (!options.now)
    options.now = [] { return Clock::now(); };
  if (!options.sleep_until)
    options.sleep_until = sleep_on_timer;

  const api::LinkClient client(relay_url, {}, {}, options.proxies);

  // Both key pairs live for this attempt only; OpenSSL clears the ephemeral secret when the
  // key is freed, and the seed is wiped with its buffer, however the flow ends.
  const crypto::p384::Key ephemeral = crypto::p384::generate();
  const auto ephemeral_public = crypto::p384::public_point(ephemeral.get());
  crypto::SecretBytes attestation_seed(crypto::kEd25519SeedSize);
  crypto::fill_random(attestation_seed.span());
  const crypto::Ed25519SigningKey attestation(attestation_seed.span());

  api::LinkRequest request;
  request.device_name = device_name(options.env);
  request.platform = options.platform;
  request.ephemeral_pub_b64 = util::base64_encode(ephemeral_public);
  request.attestation_pub_b64 = util::base64_encode(attestation.public_key());
  const api::LinkResponse link = co_await client.request_link(std::move(request));

  kLog.info("device-link code issued", {{"code", link.code}});
  if (options.show_code) {
    // The references stay valid because this coroutine, whose frame holds both objects, is
    // suspended until the callback has finished.
    auto show = [&options, &link] { options.show_code(link.code); };
    co_await util::run_blocking(std::move(show));
  }

  const auto interval = link_poll_interval(link.poll_interval_ms);
  // Starting at the present makes the first poll immediate. With a 5 second interval polls are due
  // at 0, 5 and 10; if the first takes 12 seconds, the next two follow without a wait and the one
  // after is due at 15.
  auto tick = options.now();
  for (;;) {
    co_await options.sleep_until(tick);
    // The schedule is fixed: a poll that took longer than the interval is followed by the
    // next one at once, not by a full interval more.
    tick += interval;
    api::PollResponse poll = co_await client.poll_link(link.handle);
    switch (poll.status) {
      case api::LinkStatus::kPending:
        // Continues the outer loop. There is no limit on the number of polls here: the loop ends
        // with another status from the relay or with an error.
        continue;
      case api::LinkStatus::kExpired:
        throw Error("link code expired");
      case api::LinkStatus::kRevoked:
        throw Error("device link revoked", ErrorKind::kRefused);
      case api::LinkStatus::kNotFound:
        throw Error("link handle not found", ErrorKind::kNotFound);
      case api::LinkStatus::kApproved: {
        // Captured by reference, which holds because `poll` and `ephemeral` live in this frame
        // until the awaited work is done.
        auto open = [&poll, &ephemeral] { return open_approval(poll.approval, ephemeral); };
        co_return co_await util::run_blocking(std::move(open));
      }
    }
  }
}

}  // namespace tarq::auth
