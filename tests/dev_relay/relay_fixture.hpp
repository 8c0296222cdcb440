#pragma once

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "crypto/identity/identity.hpp"
#include "dev-relay/relay_server.hpp"
#include "net/client_message.hpp"
#include "support/temp_dir.hpp"

namespace tarq::test {

// An agent linked through the relay's device link, holding the identity it opened.
struct LinkedAgent {
  std::string agent_id;
  std::string token;
  std::string did;
  std::shared_ptr<const crypto::identity::Identity> identity;
};

// A request to the relay at `relay_url`: JSON body when given, bearer header when a token is.
net::Request relay_request(const std::string& relay_url, std::string method,
                           const std::string& path, const std::string& token = {},
                           const std::optional<nlohmann::json>& body = std::nullopt);

// A request to the admin interface.
net::Request admin_request(const std::string& relay_url, std::string method,
                           const std::string& path,
                           const std::optional<nlohmann::json>& body = std::nullopt);

// The /send form as the agent uploads it.
net::Request upload_request(const std::string& relay_url, const std::string& token,
                            const std::string& sender_id, const std::string& receiver_id,
                            const std::string& filename, const std::string& envelope);

// One exchange on a client of its own.
net::Response exchange(net::Request request);

// Requests a link from the relay at `relay_url`, approves it through the admin interface
// when `approve` says so, polls it and opens the approval the way a device does.
LinkedAgent link_device(const std::string& relay_url, const std::string& device_name, bool approve);

// The JSON of a response body (null when it is not JSON).
nlohmann::json json_of(const net::Response& response);

inline constexpr const char* kAdminToken = "admin-token-for-tests";

// A relay running in this process on 127.0.0.1 with its state in a temporary folder.
class DevRelayTest : public ::testing::Test {
 protected:
  DevRelayTest();

  dev_relay::RelayOptions default_options() const;
  void start(dev_relay::RelayOptions options);
  // Stops the relay and starts it again on the same state folder.
  void restart();
  const std::string& url() const { return url_; }

  // One exchange on a client of its own.
  net::Response call(std::string method, const std::string& path, const std::string& token = {},
                     const std::optional<nlohmann::json>& body = std::nullopt);
  net::Response admin(std::string method, const std::string& path,
                      const std::optional<nlohmann::json>& body = std::nullopt);
  net::Response upload(const LinkedAgent& caller, const std::string& sender_id,
                       const std::string& receiver_id, const std::string& filename,
                       const std::string& envelope);

  // link_device, approved by the admin interface unless the relay approves by itself.
  LinkedAgent link(const std::string& device_name = "test-box");

  TempDir state_;
  dev_relay::RelayOptions options_;
  std::unique_ptr<dev_relay::RelayServer> relay_;
  std::string url_;
};

}  // namespace tarq::test
