#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace tarq::test {

struct ProbeResponse {
  int status = 0;                              // 0: the connection closed without a response
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// A deliberately small HTTP/1.1 client over a plain socket to 127.0.0.1:`port`: sends
// `raw_request` byte for byte and reads one response (by Content-Length, or to the end of
// the connection). `head` says the response has no body whatever its length says.
ProbeResponse http_exchange(std::uint16_t port, const std::string& raw_request, bool head = false);

// A request with "Host: 127.0.0.1:<port>", "Connection: close", the extra header lines
// (each ending in "\r\n") and, when `body` is not empty, its Content-Length.
std::string http_request(const std::string& method, const std::string& target, std::uint16_t port,
                         const std::string& extra_headers = "", const std::string& body = "");

// A port on 127.0.0.1 that was free a moment ago.
std::uint16_t free_local_port();

}  // namespace tarq::test
