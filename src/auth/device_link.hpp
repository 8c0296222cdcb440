#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/proxy.hpp"
#include "vault/stored_identity.hpp"

namespace tarq::auth {

struct DeviceLinkOptions {
  // Sent as the request's `platform`: "linux" or "windows".
  std::string platform;
  // Reads an environment variable; nullopt when it is unset. The process environment when
  // empty.
  std::function<std::optional<std::string>(const char* name)> env;
  // Shows the issued code to the user before polling starts (blocking work: it runs on the
  // blocking pool). Nothing is shown when empty.
  std::function<void(std::string_view code)> show_code;
  // The poll schedule's clock and wait; steady_clock and a steady timer when empty.
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<boost::asio::awaitable<void>(std::chrono::steady_clock::time_point)> sleep_until;
  // What the link calls go through.
  net::ProxySettings proxies;
};

// `TARQ_DEVICE_NAME` when it is set (even to nothing), else `COMPUTERNAME`, else
// "tarq-agent".
std::string device_name(const std::function<std::optional<std::string>(const char*)>& env);

// The relay's poll interval held between 1 s and 60 s.
std::chrono::milliseconds link_poll_interval(std::uint64_t poll_interval_ms);

// Links this device to the relay at `relay_url`: asks for a code with fresh throw-away keys,
// shows the code, polls until the user approves it in the web app, and opens the approval:
// the vault password sealed to the throw-away P-384 key, and the vault plaintext encrypted
// under a key derived from that password. The first poll is made at once, the next ones on
// a fixed-period schedule that makes up a late tick immediately. Throws `Error` for every
// end other than an approval ("link code expired", "device link revoked", "link handle not
// found", "unseal vault password: …", "decrypt encryptedVault: …", the relay call's own
// failure). The throw-away secret is wiped on every way out.
boost::asio::awaitable<vault::StoredIdentity> run_device_link(std::string relay_url,
                                                              DeviceLinkOptions options);

}  // namespace tarq::auth
