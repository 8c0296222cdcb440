#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "net/client_message.hpp"
#include "net/http_client.hpp"

namespace tarq::workflow::steps {

// What http_request and webhook_out share.

// The method as sent: `method` upper-cased. Throws "invalid HTTP method `<method>`: …".
std::string wire_method(const std::string& method);

// Throws "invalid header name `<name>`: …" or "invalid header value for `<name>`: …".
net::Headers request_headers(const std::map<std::string, std::string, std::less<>>& headers);

// A client whose every exchange is limited to `timeout_sec` seconds. Throws
// "create HTTP client: …".
net::Client step_client(std::uint64_t timeout_sec);

}  // namespace tarq::workflow::steps
