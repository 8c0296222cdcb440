#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarq::test {

struct ProxyBehaviour {
  // Refuse every tunnel with "403 Forbidden".
  bool refuse = false;
  // When set, a tunnel needs exactly this Proxy-Authorization value, else "407 Proxy
  // Authentication Required".
  std::optional<std::string> required_authorization;
};

// What the proxy was asked for.
struct TunnelRequest {
  std::string request_line;   // "CONNECT 127.0.0.1:8443 HTTP/1.1"
  std::string authorization;  // the Proxy-Authorization value, empty when none came
};

// A small forward proxy on 127.0.0.1 that only tunnels: it reads a CONNECT request, records
// it, connects to the named host and port and relays bytes both ways until either side
// closes. One thread per direction of each connection.
class TestConnectProxy {
 public:
  explicit TestConnectProxy(ProxyBehaviour behaviour = {});
  ~TestConnectProxy();
  TestConnectProxy(const TestConnectProxy&) = delete;
  TestConnectProxy& operator=(const TestConnectProxy&) = delete;

  // "http://127.0.0.1:<port>"
  std::string url() const;
  std::vector<TunnelRequest> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarq::test
