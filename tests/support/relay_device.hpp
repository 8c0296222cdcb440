#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "crypto/identity/identity.hpp"
#include "net/client_message.hpp"

// Acting as a device against the development relay: requests, the device link, uploads.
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

// The admin token the tests and benchmarks give the relay.
inline constexpr const char* kAdminToken = "admin-token-for-tests";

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
// when `approve` says so, polls it and opens the approval the way a device does. Throws
// `Error` when the relay refuses a step.
LinkedAgent link_device(const std::string& relay_url, const std::string& device_name, bool approve);

// The JSON of a response body (null when it is not JSON).
nlohmann::json json_of(const net::Response& response);

}  // namespace tarq::test
